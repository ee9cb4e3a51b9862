-- 1,000,000 production rows in the query's column order and sort order: 30 teams, professionals
-- with accented names, the 31 days of March 2018, counts from 1 to 37.
create table bench_rows (no_equipe text, no_pessoa_fisica text, date date, count bigint);

insert into bench_rows
select 'ESF ' || (array['SÃO JOSÉ', 'VILA NOVA', 'JARDIM AMÉRICA', 'CONCEIÇÃO', 'SÍTIO NOVO'])[1 + t % 5]
           || ' ' || lpad(t::text, 2, '0'),
       (array['JOÃO', 'MARIA', 'JOSÉ', 'ANA', 'ANTÔNIO', 'FRANCISCA', 'LUÍS', 'MÁRCIA'])[1 + p % 8]
           || ' ' || (array['SILVA', 'GONÇALVES', 'ARAÚJO', 'FALCÃO', 'BRANDÃO', 'DA CONCEIÇÃO'])[1 + p % 6]
           || ' ' || p,
       date '2018-03-01' + d,
       1 + (i % 37)
from generate_series(0, 999999) i,
     lateral (select i / 33334 as t, i / 31 as p, i % 31 as d) parts
order by i;

grant select on bench_rows to bench;
analyze bench_rows;
