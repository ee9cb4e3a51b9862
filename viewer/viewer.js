// The viewer page: takes the report's name from ?f=, fetches the file beside the page, decodes it
// from Windows-1252 and shows the month as a table and a chart. Every text from the file or the
// address goes onto the page through textContent, never as markup.
'use strict';

(function () {
    // Bounds on what the server sends: a month of a large city is a few megabytes.
    var MAX_BYTES = 32 * 1024 * 1024;
    var FETCH_DEADLINE_MS = 60 * 1000;

    var MONTHS = ['janeiro', 'fevereiro', 'março', 'abril', 'maio', 'junho', 'julho', 'agosto',
        'setembro', 'outubro', 'novembro', 'dezembro'];
    var WEEKDAY_INITIALS = ['D', 'S', 'T', 'Q', 'Q', 'S', 'S'];
    var WEEKDAYS = ['domingo', 'segunda', 'terça', 'quarta', 'quinta', 'sexta', 'sábado'];

    var main = document.getElementById('report');
    // The chart's library lies beside this script, whatever the page's own address looks like.
    var CHART_LIBRARY = new URL('chart.umd.min.js', document.currentScript.src).href;
    var SHEET_SCRIPT = new URL('sheet.js', document.currentScript.src).href;
    var XLSX_WRITER = new URL('write-excel-file.min.js', document.currentScript.src).href;

    function element(tag, className, text) {
        var node = document.createElement(tag);
        if (className)
            node.className = className;
        if (text !== undefined && text !== null)
            node.textContent = text;
        return node;
    }

    // The texts of the counts below 1,000 once made: most cells hold one of a few.
    var SMALL_COUNTS = [];

    // A whole number as pt-BR writes it, a dot between groups of three digits ("12.345"). Not
    // Intl.NumberFormat: building one loads the locale's data, some 100 ms in a fresh tab.
    function formatCount(n) {
        if (n < 1000)
            return SMALL_COUNTS[n] || (SMALL_COUNTS[n] = String(n));
        var digits = String(n);
        var end = digits.length;
        var text = digits.slice(0, ((end - 1) % 3) + 1);
        for (var i = text.length; i < end; i += 3)
            text += '.' + digits.slice(i, i + 3);
        return text;
    }

    function plural(n, one, many) {
        return formatCount(n) + ' ' + (n === 1 ? one : many);
    }

    // A state of the page that is not a report: the reason, in words for the person who opened
    // the link.
    function showProblem(state, title, detail) {
        main.dataset.state = state;
        main.replaceChildren();
        var box = element('section', 'problem');
        box.setAttribute('role', 'alert');
        box.appendChild(element('h2', null, title));
        box.appendChild(element('p', null, detail));
        main.appendChild(box);
        markDrawn();
        markComplete();
    }

    // After the next frame: the moment the page has drawn what it shows, for the benchmark and the
    // tests. The performance mark 'quellar-drawn' and the attribute data-drawn on the root are the
    // page's final state drawn (for a report: every row of the table); 'quellar-first-screen' is
    // the report's first slice drawn. data-complete follows once nothing more is to come (for a
    // report, the chart drawn or given up).
    function markDrawn(mark) {
        afterNextFrame(function () {
            performance.mark(mark || 'quellar-drawn');
            if (!mark)
                document.documentElement.dataset.drawn = main.dataset.state;
        });
    }

    function markComplete() {
        afterNextFrame(function () {
            document.documentElement.dataset.complete = main.dataset.state;
        });
    }

    // Runs then once the next frame has been drawn: an animation frame callback runs before the
    // frame's style, layout and paint, a task queued from it after them.
    function afterNextFrame(then) {
        requestAnimationFrame(function () {
            setTimeout(then, 0);
        });
    }

    // The folder the page lives in, which holds the reports. An address such as /quellar (a
    // folder served without its closing slash) still means the folder /quellar/.
    function reportAddress(name) {
        var path = location.pathname;
        var last = path.slice(path.lastIndexOf('/') + 1);
        var folder = last === '' || last.indexOf('.') >= 0 ? path.slice(0, path.length - last.length) : path + '/';
        return folder + encodeURIComponent(name);
    }

    // The file's bytes, at most MAX_BYTES of them, within FETCH_DEADLINE_MS. The request that the
    // page's head sent for the same name is taken over, else one goes out now.
    async function fetchReport(name) {
        var early = window.QuellarEarlyReport;
        var taken = early && early.name === name;
        var controller = taken ? early.controller : new AbortController();
        var timer = setTimeout(function () { controller.abort(); }, FETCH_DEADLINE_MS);
        try {
            var response = await (taken ? early.response
                : fetch(reportAddress(name), { signal: controller.signal, credentials: 'same-origin' }));
            if (!response.ok)
                return { status: response.status };
            var declared = Number(response.headers.get('Content-Length'));
            if (declared > MAX_BYTES)
                return { tooLarge: true };
            // Counted as it comes, also where the server declared less (a compressed body).
            var reader = response.body.getReader();
            var chunks = [];
            var size = 0;
            for (;;) {
                var part = await reader.read();
                if (part.done)
                    break;
                size += part.value.length;
                if (size > MAX_BYTES) {
                    controller.abort();
                    return { tooLarge: true };
                }
                chunks.push(part.value);
            }
            var bytes = new Uint8Array(size);
            var offset = 0;
            for (var i = 0; i < chunks.length; ++i) {
                bytes.set(chunks[i], offset);
                offset += chunks[i].length;
            }
            return { bytes: bytes };
        } catch (error) {
            return { failed: true, timedOut: controller.signal.aborted };
        } finally {
            clearTimeout(timer);
        }
    }

    function periodText(period) {
        return MONTHS[period.month - 1] + ' de ' + period.year;
    }

    // 0 for Sunday to 6 for Saturday: from the weekday of the month's first day.
    function weekdayOf(period, day) {
        if (period.firstWeekday === undefined)
            period.firstWeekday = new Date(Date.UTC(period.year, period.month - 1, 1)).getUTCDay();
        return (period.firstWeekday + day - 1) % 7;
    }

    // ---- The report ---------------------------------------------------------------------------

    function drawSummary(name, report, teams) {
        var header = element('section', 'summary');
        header.appendChild(element('h2', 'period', report.period ? periodText(report.period) : 'Período não identificado'));
        var professionals = teams.reduce(function (n, team) { return n + team.professionals.length; }, 0);
        var total = teams.reduce(function (n, team) {
            return team.professionals.reduce(function (m, professional) { return m + professional.total; }, n);
        }, 0);
        var facts = element('p', 'facts');
        facts.id = 'facts';
        facts.textContent = plural(report.lineCount, 'linha', 'linhas') + ' · ' + plural(teams.length, 'equipe', 'equipes')
            + ' · ' + plural(professionals, 'profissional', 'profissionais') + ' · ' + plural(total, 'registro', 'registros');
        header.appendChild(facts);
        header.appendChild(element('p', 'file-name', 'Relatório ' + name));
        if (report.orderUncertain) {
            header.appendChild(element('p', 'note',
                'O arquivo tem um só dia, e sua data pode ser lida como dia/mês ou mês/dia: foi lida como '
                + (report.order === 'MDY' ? 'mês/dia/ano.' : 'dia/mês/ano.')));
        }
        return header;
    }

    function drawUnreadable(report) {
        var section = element('section', 'unreadable');
        section.id = 'unreadable';
        section.setAttribute('role', 'alert');
        section.appendChild(element('h2', null, report.unreadable.length === 1
            ? '1 linha ilegível, fora de todos os totais'
            : formatCount(report.unreadable.length) + ' linhas ilegíveis, fora de todos os totais'));
        var list = element('ol');
        var shown = Math.min(report.unreadable.length, 200);
        for (var i = 0; i < shown; ++i) {
            var entry = report.unreadable[i];
            var item = element('li');
            item.value = entry.line;
            item.appendChild(element('span', 'reason', 'Linha ' + entry.line + ': ' + entry.reason + '. '));
            item.appendChild(element('code', 'line-text', entry.text.length > 300 ? entry.text.slice(0, 300) + '…' : entry.text));
            list.appendChild(item);
        }
        section.appendChild(list);
        if (shown < report.unreadable.length)
            section.appendChild(element('p', null, 'e mais ' + formatCount(report.unreadable.length - shown) + ' linhas ilegíveis.'));
        return section;
    }

    function drawControls(onFilter) {
        var form = element('form', 'controls');
        form.setAttribute('role', 'search');
        form.addEventListener('submit', function (event) { event.preventDefault(); });
        function field(id, caption) {
            var label = element('label', null, caption);
            label.htmlFor = id;
            var input = element('input');
            // A text field, not type=search: building a search field costs some 10 ms in a fresh page.
            input.type = 'text';
            input.id = id;
            input.autocomplete = 'off';
            input.spellcheck = false;
            input.addEventListener('input', onFilter);
            var wrap = element('div', 'field');
            wrap.appendChild(label);
            wrap.appendChild(input);
            form.appendChild(wrap);
            return input;
        }
        var team = field('filter-team', 'Equipe');
        var professional = field('filter-professional', 'Profissional');
        // The page's actions stay side by side when the fields take the line's width.
        var actions = element('div', 'actions');
        var print = element('button', 'print', 'Imprimir');
        print.type = 'button';
        print.addEventListener('click', function () { window.print(); });
        actions.appendChild(print);
        form.appendChild(actions);
        return { form: form, team: team, professional: professional, actions: actions };
    }

    // "Baixar planilha" and its two choices. shown() gives what the page shows at that moment,
    // or null when the filter leaves nothing.
    function drawSheetMenu(actions, shown) {
        var wrap = element('div', 'sheet-menu');
        var button = element('button', 'sheet', 'Baixar planilha');
        button.type = 'button';
        button.id = 'sheet-button';
        button.setAttribute('aria-haspopup', 'true');
        button.setAttribute('aria-expanded', 'false');
        var menu = element('div', 'sheet-choices');
        menu.id = 'sheet-choices';
        menu.hidden = true;
        var status = element('p', 'sheet-status');
        status.id = 'sheet-status';
        status.setAttribute('role', 'status');
        function close() {
            menu.hidden = true;
            button.setAttribute('aria-expanded', 'false');
        }
        function say(state, text) {
            status.textContent = text;
            main.dataset.sheet = state;
        }
        button.addEventListener('click', function () {
            if (!menu.hidden) {
                close();
                return;
            }
            if (!shown()) {
                say('empty', 'Nada a salvar: nenhum profissional corresponde ao filtro.');
                return;
            }
            say('choosing', '');
            menu.hidden = false;
            button.setAttribute('aria-expanded', 'true');
            menu.firstChild.focus();
        });
        [['xlsx', 'Excel (.xlsx)'], ['csv', 'CSV (;)']].forEach(function (choice) {
            var item = element('button', 'sheet-choice', choice[1]);
            item.type = 'button';
            item.dataset.format = choice[0];
            item.addEventListener('click', function () {
                close();
                saveSheet(choice[0], shown(), say);
            });
            menu.appendChild(item);
        });
        wrap.addEventListener('keydown', function (event) {
            if (event.key === 'Escape' && !menu.hidden) {
                close();
                button.focus();
            }
        });
        // Tabbing away closes the menu, and so does a click elsewhere. Not every focus loss: a
        // browser that does not focus a clicked button (Safari) would close it under the click.
        wrap.addEventListener('focusout', function (event) {
            if (event.relatedTarget && !wrap.contains(event.relatedTarget))
                close();
        });
        document.addEventListener('click', function (event) {
            if (!menu.hidden && !wrap.contains(event.target))
                close();
        });
        wrap.appendChild(button);
        wrap.appendChild(menu);
        actions.appendChild(wrap);
        actions.parentNode.appendChild(status);
    }

    // Made on the page and handed to the browser as a download: nothing leaves it.
    function saveSheet(format, view, say) {
        if (!view) {
            say('empty', 'Nada a salvar: nenhum profissional corresponde ao filtro.');
            return;
        }
        say('working', 'Preparando a planilha…');
        loadScript(SHEET_SCRIPT, 'QuellarSheet', function (loaded) {
            if (!loaded) {
                say('failed', 'A planilha não pôde ser preparada: falta um arquivo da página no site.');
                return;
            }
            var sheet = QuellarSheet.sheetRows(view);
            var name = QuellarSheet.fileName(view, format);
            if (format === 'csv') {
                download(new Blob([QuellarSheet.csvBytes(sheet)], { type: 'text/csv;charset=utf-8' }), name);
                say('saved', 'Planilha salva: ' + name);
                return;
            }
            loadScript(XLSX_WRITER, 'QuellarXlsxWriter', function (ready) {
                if (!ready) {
                    say('failed', 'O gerador de planilhas Excel não pôde ser carregado. O CSV (;) continua disponível.');
                    return;
                }
                // The writer holds the page's thread for up to a few seconds on a large month:
                // the status says so on screen before it starts.
                afterNextFrame(function () {
                    // A throw of the writer's becomes a rejection, and is told like one.
                    Promise.resolve().then(function () {
                        return QuellarSheet.xlsxBlob(sheet, QuellarXlsxWriter);
                    }).then(function (blob) {
                        download(blob, name);
                        say('saved', 'Planilha salva: ' + name);
                    }, function () {
                        say('failed', 'A planilha Excel não pôde ser gerada.');
                    });
                });
            });
        });
    }

    function download(blob, name) {
        var address = URL.createObjectURL(blob);
        var link = element('a');
        link.href = address;
        link.download = name;
        link.hidden = true;
        document.body.appendChild(link);
        link.click();
        link.remove();
        // The browser has taken the file's bytes once the click's default action has run.
        setTimeout(function () { URL.revokeObjectURL(address); }, 60000);
    }

    // The head of a team's table: its name, the days with their weekdays, and "Total". Heads are
    // copies of it with their own caption.
    function headerPrototype(period) {
        var row = element('tr');
        var corner = element('th', 'name');
        corner.scope = 'col';
        row.appendChild(corner);
        for (var day = 1; day <= period.days; ++day) {
            var weekday = weekdayOf(period, day);
            var cell = element('th', weekday === 0 || weekday === 6 ? 'day weekend' : 'day');
            cell.scope = 'col';
            cell.title = WEEKDAYS[weekday] + ', ' + day + ' de ' + MONTHS[period.month - 1];
            cell.textContent = String(day);
            cell.dataset.weekday = WEEKDAY_INITIALS[weekday];
            row.appendChild(cell);
        }
        var total = element('th', 'total', 'Total');
        total.scope = 'col';
        row.appendChild(total);
        return row;
    }

    function headerRow(prototype, caption, className) {
        var row = prototype.cloneNode(true);
        var corner = row.cells[0];
        corner.className = className;
        corner.textContent = caption === '' ? '(sem nome)' : caption;
        return row;
    }

    // The empty form of a row of counts: a caption cell, a cell per day and the total. Rows are
    // copies of it, which is much cheaper than building each cell anew.
    function rowPrototype(period, weekendDays) {
        var row = element('tr');
        var head = element('th', 'name');
        head.scope = 'row';
        row.appendChild(head);
        for (var day = 1; day <= period.days; ++day)
            row.appendChild(element('td', weekendDays[day] ? 'weekend' : null));
        row.appendChild(element('td', 'total'));
        return row;
    }

    // One row of counts, empty cells for days without any. The cells are walked as siblings:
    // row.cells would make a collection per row and look each cell up in it.
    function countRow(prototype, className, caption, counts, total) {
        var row = prototype.cloneNode(true);
        row.className = className;
        var cell = row.firstChild;
        cell.textContent = caption === '' ? '(sem nome)' : caption;
        for (var day = 1; day < counts.length; ++day) {
            cell = cell.nextSibling;
            if (counts[day] !== 0)
                cell.textContent = formatCount(counts[day]);
        }
        cell.nextSibling.textContent = formatCount(total);
        return row;
    }

    // Each team is a table of its own, in a block that the browser lays out only once it comes
    // near the screen (content-visibility: auto), and the blocks go in by slices of rows, one per
    // frame: a month of a medium city in one, a large city's first screen long before its last
    // team is built. Printing builds what is left at once.
    var SLICE_ROWS = 2000;
    // A block's height until it is first laid out, a little below that of any real row (a line
    // of .8rem text and its padding).
    var ROW_HEIGHT_BELOW_REM = 1.25;

    function teamTable(entry, prototypes) {
        var block = element('div', 'team-block');
        block.style.containIntrinsicSize = 'auto ' + (entry.members.length + 2) * ROW_HEIGHT_BELOW_REM + 'rem';
        var table = element('table', 'team');
        var head = element('thead');
        head.appendChild(headerRow(prototypes.head, entry.team.name, 'name team-name'));
        table.appendChild(head);
        var body = element('tbody');
        for (var p = 0; p < entry.members.length; ++p) {
            var professional = entry.members[p];
            body.appendChild(countRow(prototypes.row, 'professional', professional.name, professional.counts, professional.total));
        }
        table.appendChild(body);
        var foot = element('tfoot');
        foot.appendChild(countRow(prototypes.row, 'team-total', 'Total da equipe', entry.sums, entry.total));
        table.appendChild(foot);
        block.appendChild(table);
        return block;
    }

    // A team's or professional's name as the filter compares it, made at the first filter that
    // needs it: a page that is only looked at never folds a name.
    function folded(entry) {
        if (entry.folded === undefined)
            entry.folded = QuellarReport.foldName(entry.name);
        return entry.folded;
    }

    // Fills the list with the teams and professionals the filter keeps, and the grand table with
    // their daily totals, which it returns at once; whenComplete runs once the last team is in.
    // Building starts with start(); finish() builds the rest at once, cancel() drops it.
    function drawTeams(list, grandBody, teams, period, filter, prototypes, whenComplete) {
        var kept = [];
        var grand = new Array(period.days + 1).fill(0);
        var grandTotal = 0;
        for (var t = 0; t < teams.length; ++t) {
            var team = teams[t];
            if (filter.team && folded(team).indexOf(filter.team) < 0)
                continue;
            var members = filter.professional
                ? team.professionals.filter(function (p) { return folded(p).indexOf(filter.professional) >= 0; })
                : team.professionals;
            if (members.length === 0)
                continue;
            var sums = new Array(period.days + 1).fill(0);
            var total = 0;
            for (var p = 0; p < members.length; ++p) {
                var counts = members[p].counts;
                for (var day = 1; day <= period.days; ++day)
                    sums[day] += counts[day];
                total += members[p].total;
            }
            for (var d = 1; d <= period.days; ++d)
                grand[d] += sums[d];
            grandTotal += total;
            kept.push({ team: team, members: members, sums: sums, total: total });
        }
        list.replaceChildren();
        grandBody.replaceChildren(countRow(prototypes.row, 'grand-total', 'Total geral', grand, grandTotal));
        if (kept.length === 0)
            list.appendChild(element('p', 'empty-filter', 'Nenhum profissional corresponde ao filtro.'));

        var next = 0;
        var frame = null;
        var timer = null;
        var done = false;
        var held = [];
        function slice(limit) {
            frame = timer = null;
            var first = next === 0;
            var blocks = [];
            var fragment = document.createDocumentFragment();
            for (var rows = 0; next < kept.length && rows < limit; ++next) {
                var block = teamTable(kept[next], prototypes);
                if (first) {
                    block.classList.add('held');
                    blocks.push(block);
                }
                fragment.appendChild(block);
                rows += kept[next].members.length + 2;
            }
            list.appendChild(fragment);
            if (first) {
                held = holdBelowWindow(blocks);
                afterNextFrame(release);
            }
            if (next < kept.length) {
                frame = requestAnimationFrame(function () {
                    frame = null;
                    timer = setTimeout(slice, 0, SLICE_ROWS);
                });
            } else if (!done) {
                done = true;
                whenComplete();
            }
        }
        function stop() {
            if (frame !== null)
                cancelAnimationFrame(frame);
            if (timer !== null)
                clearTimeout(timer);
            frame = timer = null;
        }
        function release() {
            for (var i = 0; i < held.length; ++i)
                held[i].classList.remove('held');
            held = [];
        }
        return {
            grand: grand,
            kept: kept,
            grandTotal: grandTotal,
            start: function () {
                slice(SLICE_ROWS);
            },
            finish: function () {
                if (next < kept.length) {
                    stop();
                    slice(Infinity);
                }
                release();
            },
            cancel: function () {
                stop();
                done = true;
            },
        };
    }

    // content-visibility: auto lays out every block within one and a half windows of the screen,
    // some four teams of which only one or two show at first. Until the first frame is drawn the
    // blocks (all 'held', content-visibility: hidden) below the window wait. The blocks whose top
    // lies in the window become 'first-screen' (content-visibility: visible) one after the other,
    // each laid out whole where it stands, so that the next one's top is its real place and not
    // an estimate: a block under content-visibility: auto is not laid out before the frame has
    // seen it on screen, and would be taken at its estimated height. The frame then has next to
    // nothing left to lay out. Returns the blocks still held.
    function holdBelowWindow(blocks) {
        var bottom = window.innerHeight;
        var i = 0;
        while (i < blocks.length && blocks[i].getBoundingClientRect().top < bottom)
            blocks[i++].classList.replace('held', 'first-screen');
        return blocks.slice(i);
    }

    // Chart.js is 220 kB of script, whose compiling and first run alone take longer than the
    // whole table of a month: the page asks for it only once the table is on screen.
    function loadChartLibrary(done) {
        loadScript(CHART_LIBRARY, 'Chart', done);
    }

    // A script of the page's own, asked for when first needed; done(true) once it has defined
    // the global name, done(false) when it cannot be had.
    function loadScript(src, globalName, done) {
        if (typeof window[globalName] !== 'undefined') {
            done(true);
            return;
        }
        var script = document.createElement('script');
        script.src = src;
        script.onload = function () { done(typeof window[globalName] !== 'undefined'); };
        script.onerror = function () {
            // A later press asks again: the file may have come to the site meanwhile.
            script.remove();
            done(false);
        };
        document.head.appendChild(script);
    }

    function drawChart(canvas, period, daily) {
        var labels = [];
        var colours = [];
        for (var day = 1; day <= period.days; ++day) {
            labels.push(String(day));
            var weekday = weekdayOf(period, day);
            colours.push(weekday === 0 || weekday === 6 ? '#8fbfb2' : '#1f7a63');
        }
        return new Chart(canvas, {
            type: 'bar',
            data: { labels: labels, datasets: [{ label: 'Registros por dia', data: daily, backgroundColor: colours }] },
            options: {
                animation: false,
                responsive: true,
                maintainAspectRatio: false,
                locale: 'pt-BR',
                plugins: {
                    legend: { display: false },
                    tooltip: {
                        callbacks: {
                            title: function (items) {
                                var d = Number(items[0].label);
                                return WEEKDAYS[weekdayOf(period, d)] + ', ' + d + ' de ' + MONTHS[period.month - 1];
                            },
                        },
                    },
                },
                scales: {
                    x: { grid: { display: false }, title: { display: true, text: 'Dia do mês' } },
                    // The page's own number form: Chart.js's would build an Intl.NumberFormat.
                    y: { beginAtZero: true, ticks: { precision: 0, callback: formatCount }, title: { display: true, text: 'Registros' } },
                },
            },
        });
    }

    function drawReport(name, report) {
        var teams = QuellarReport.groupRows(report.rows, report.period ? report.period.days : 0);
        performance.mark('quellar-read');
        main.replaceChildren();
        main.dataset.state = report.unreadable.length ? 'report-with-unreadable' : 'report';
        main.dataset.lines = String(report.lineCount);
        main.dataset.unreadable = String(report.unreadable.length);
        main.appendChild(drawSummary(name, report, teams));
        if (report.unreadable.length)
            main.appendChild(drawUnreadable(report));
        if (!report.period) {
            main.appendChild(element('p', 'empty-report', report.lineCount === 0
                ? 'O relatório não tem nenhuma linha: não houve registros no período escolhido.'
                : 'Nenhuma linha do relatório pôde ser lida.'));
            markDrawn();
            markComplete();
            return;
        }
        var period = report.period;
        var weekendDays = [false];
        for (var day = 1; day <= period.days; ++day) {
            var weekday = weekdayOf(period, day);
            weekendDays.push(weekday === 0 || weekday === 6);
        }

        var prototypes = { row: rowPrototype(period, weekendDays), head: headerPrototype(period) };
        var pending = false;
        var chart = null;
        var controls = drawControls(function () {
            if (pending)
                return;
            pending = true;
            requestAnimationFrame(function () {
                // A press of "Baixar planilha" may have run the refresh already.
                if (!pending)
                    return;
                pending = false;
                refresh();
            });
        });
        main.appendChild(controls.form);
        drawSheetMenu(controls.actions, function () {
            if (pending) {
                pending = false;
                refresh();
            }
            if (body.kept.length === 0)
                return null;
            var filters = [];
            if (controls.team.value.trim())
                filters.push({ caption: 'Equipe', text: controls.team.value.trim() });
            if (controls.professional.value.trim())
                filters.push({ caption: 'Profissional', text: controls.professional.value.trim() });
            return {
                name: name, period: period, periodText: periodText(period),
                // The report file does not say which kind of record it counts.
                kind: null,
                filters: filters, unreadable: report.unreadable.length,
                teams: body.kept, grand: body.grand, grandTotal: body.grandTotal,
            };
        });
        var filterSummary = element('p', 'filter-summary');
        filterSummary.id = 'filter-summary';
        main.appendChild(filterSummary);

        // The chart's place is kept at its size until the library has come and drawn it.
        var figure = element('figure', 'chart');
        figure.dataset.chart = 'loading';
        var chartBox = element('div', 'chart-box');
        var canvas = element('canvas');
        canvas.id = 'daily-chart';
        canvas.setAttribute('role', 'img');
        canvas.setAttribute('aria-label', 'Gráfico de barras do total de registros por dia');
        chartBox.appendChild(canvas);
        figure.appendChild(chartBox);
        figure.appendChild(element('figcaption', null, 'Total de registros por dia'));
        main.appendChild(figure);

        var production = element('section', 'production');
        production.id = 'production';
        // The columns' widths follow the month's number of days.
        production.style.setProperty('--days', String(period.days));
        production.appendChild(element('h3', 'production-title', 'Registros por profissional e dia, ' + periodText(period)));
        var scroller = element('div', 'table-scroll');
        var list = element('div', 'team-list');
        scroller.appendChild(list);
        var grandTable = element('table', 'grand');
        var grandHead = element('thead');
        grandHead.appendChild(headerRow(prototypes.head, 'Todas as equipes', 'name'));
        grandTable.appendChild(grandHead);
        var grandBody = element('tbody');
        grandTable.appendChild(grandBody);
        scroller.appendChild(grandTable);
        production.appendChild(scroller);
        main.appendChild(production);

        var body = null;
        var drawnOnce = false;
        var columnsSized = false;
        function refresh() {
            var filter = {
                team: QuellarReport.foldName(controls.team.value.trim()),
                professional: QuellarReport.foldName(controls.professional.value.trim()),
            };
            if (body)
                body.cancel();
            main.dataset.pending = 'yes';
            body = drawTeams(list, grandBody, teams, period, filter, prototypes, function () {
                main.dataset.pending = 'no';
                if (!drawnOnce) {
                    drawnOnce = true;
                    performance.mark('quellar-rows');
                    markDrawn();
                    afterNextFrame(startChart);
                }
            });
            var daily = body.grand;
            if (!columnsSized) {
                // Columns as wide as the whole month's largest day total and grand total need;
                // a filter shows smaller numbers in the same columns.
                columnsSized = true;
                var widest = Math.max.apply(null, daily);
                var grandTotal = daily.reduce(function (a, b) { return a + b; }, 0);
                production.style.setProperty('--day-width', Math.max(1.75, formatCount(widest).length * 0.42 + 0.5) + 'rem');
                production.style.setProperty('--total-width', Math.max(3.5, formatCount(grandTotal).length * 0.5 + 0.6) + 'rem');
            }
            var parts = [];
            if (controls.team.value.trim())
                parts.push('equipe contém “' + controls.team.value.trim() + '”');
            if (controls.professional.value.trim())
                parts.push('profissional contém “' + controls.professional.value.trim() + '”');
            filterSummary.textContent = parts.length ? 'Filtro: ' + parts.join(' e ') + '. Os totais contam só as linhas mostradas.' : '';
            main.dataset.filtered = parts.length ? 'yes' : 'no';
            if (chart) {
                chart.data.datasets[0].data = daily.slice(1);
                chart.update('none');
            }
            // Once the columns have their widths: the rows' first layout is their last.
            body.start();
        }
        function startChart() {
            loadChartLibrary(function (loaded) {
                if (loaded) {
                    chart = drawChart(canvas, period, body.grand.slice(1));
                    figure.dataset.chart = 'drawn';
                    performance.mark('quellar-chart');
                } else {
                    figure.dataset.chart = 'failed';
                    chartBox.replaceChildren(element('p', 'chart-missing', 'O gráfico não pôde ser carregado.'));
                }
                markComplete();
            });
        }
        refresh();
        markDrawn('quellar-first-screen');
        // A printed page holds every row; the chart follows the paper's width, not the window's.
        window.addEventListener('beforeprint', function () {
            body.finish();
            if (chart)
                chart.resize();
        });
        window.addEventListener('afterprint', function () {
            if (chart)
                chart.resize();
        });
    }

    async function start() {
        var params = new URLSearchParams(location.search);
        var names = params.getAll('f');
        if (names.length === 0 || names[0] === '') {
            showProblem('no-name', 'Nenhum relatório indicado',
                'Este endereço não diz qual relatório mostrar. Abra o link completo que o Quellar gerou: ele termina com "?f=" e o nome do relatório.');
            return;
        }
        if (names.length > 1 || !QuellarReport.isUploadName(names[0])) {
            var shown = names.join(', ');
            showProblem('bad-name', 'Endereço de relatório inválido',
                'O nome do relatório no endereço não tem a forma que o Quellar gera (36 caracteres, como '
                + '"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"): "' + (shown.length > 80 ? shown.slice(0, 80) + '…' : shown)
                + '". Confira se o link foi copiado inteiro.');
            return;
        }
        var name = names[0];
        document.title = 'Quellar – relatório ' + name;
        var result = await fetchReport(name);
        if (result.status === 404 || result.status === 410) {
            showProblem('not-found', 'Relatório não encontrado',
                'O servidor não tem o relatório ' + name + '. O link pode estar incompleto, ou o relatório foi retirado do servidor.');
            return;
        }
        if (result.status) {
            showProblem('http-error', 'O servidor não entregou o relatório',
                'Ao pedir o relatório ' + name + ', o servidor respondeu com o código ' + result.status + '. Tente de novo mais tarde.');
            return;
        }
        if (result.tooLarge) {
            showProblem('too-large', 'Relatório grande demais',
                'O relatório ' + name + ' tem mais de ' + MAX_BYTES / (1024 * 1024) + ' MB, mais do que esta página mostra.');
            return;
        }
        if (result.failed) {
            showProblem('fetch-failed', 'Não foi possível buscar o relatório', result.timedOut
                ? 'O servidor não entregou o relatório ' + name + ' em ' + FETCH_DEADLINE_MS / 1000 + ' segundos. Tente de novo mais tarde.'
                : 'A conexão com o servidor falhou ao buscar o relatório ' + name + '. Verifique a rede e tente de novo.');
            return;
        }
        performance.mark('quellar-fetched');
        var text = new TextDecoder('windows-1252').decode(result.bytes);
        drawReport(name, QuellarReport.parseReport(text));
    }

    start();
})();
