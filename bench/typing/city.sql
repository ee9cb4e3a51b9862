-- The invented city's finishing touch: a third of the teams carry a name with "GERA" in it, so
-- that the word typed in the benchmark leaves rows in the grid.
update tb_equipe
set no_equipe = 'ESF GERALDO FALCÃO ' || lpad(co_seq_equipe::text, 2, '0')
where co_seq_equipe % 3 = 0;
analyze tb_equipe;
