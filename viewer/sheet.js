// The spreadsheet of what the page shows: its rows, written as CSV for Brazilian Excel and
// LibreOffice, or as XLSX through the vendored writer. Loaded only when "Baixar planilha" is
// pressed, so that a page that is only looked at never compiles it.
'use strict';

var QuellarSheet = (function () {
    // The first column's width in characters: its longest name, within these bounds.
    var TITLE_WIDTH_MIN = 12;
    var TITLE_WIDTH_MAX = 60;

    function caption(name) {
        return name === '' ? '(sem nome)' : name;
    }

    // A row of counts: the caption, a number for each day with records and nothing for the others,
    // as the page leaves the day empty, then the total.
    function countCells(title, counts, days, total) {
        var row = [title];
        for (var day = 1; day <= days; ++day)
            row.push(counts[day] !== 0 ? counts[day] : null);
        row.push(total);
        return row;
    }

    // view: { name, periodText, period: {year, month, days}, kind (or null), filters: [{caption,
    // text}] (those in force), unreadable, teams: [{team: {name}, members: [{name, counts,
    // total}], sums, total}], grand, grandTotal }. Returns { rows, headRows, boldRows, widths }:
    // rows of cells (a string, a number or null), the number of rows down to the table's head,
    // the rows printed bold, and the columns' widths in characters.
    function sheetRows(view) {
        var days = view.period.days;
        var rows = [];
        var bold = [];
        rows.push(['Período', view.periodText]);
        if (view.kind)
            rows.push(['Tipo de ficha', view.kind]);
        rows.push(['Filtros'].concat(view.filters.length
            ? view.filters.map(function (f) { return f.caption + ' contém: ' + f.text; })
            : ['sem filtro']));
        rows.push(['Relatório', view.name]);
        rows.push(['Linhas ilegíveis fora dos totais', view.unreadable]);
        rows.push([]);
        var head = ['Profissional'];
        for (var day = 1; day <= days; ++day)
            head.push(day);
        head.push('Total');
        rows.push(head);
        var headRows = rows.length;
        for (var i = 0; i < headRows; ++i)
            bold.push(i);

        var longest = 0;
        for (var r = 0; r < headRows; ++r)
            longest = Math.max(longest, String(rows[r][0]).length);
        for (var t = 0; t < view.teams.length; ++t) {
            var entry = view.teams[t];
            bold.push(rows.length);
            rows.push([caption(entry.team.name)]);
            longest = Math.max(longest, caption(entry.team.name).length);
            for (var p = 0; p < entry.members.length; ++p) {
                var professional = entry.members[p];
                rows.push(countCells(caption(professional.name), professional.counts, days, professional.total));
                longest = Math.max(longest, caption(professional.name).length);
            }
            bold.push(rows.length);
            rows.push(countCells('Total da equipe', entry.sums, days, entry.total));
        }
        bold.push(rows.length);
        rows.push(countCells('Total geral', view.grand, days, view.grandTotal));

        var widest = Math.max.apply(null, view.grand.slice(1).concat([0]));
        var widths = [Math.min(TITLE_WIDTH_MAX, Math.max(TITLE_WIDTH_MIN, longest + 2))];
        for (var d = 1; d <= days; ++d)
            widths.push(Math.max(4, String(widest).length + 2));
        widths.push(Math.max(7, String(view.grandTotal).length + 2));
        return { rows: rows, headRows: headRows, boldRows: bold, widths: widths };
    }

    // OWASP's rule against formula injection: a text that a spreadsheet would take as a formula
    // (or as the start of one after a tab or a CR) keeps a leading apostrophe and stays text. So
    // does a text that it would take as a number or a date ("0012", "03/05"), which would lose
    // its zeros or become a day.
    var FORMULA_START = /^[=+\-@\t\r]/;
    var LOOKS_NUMERIC = /^[\s\d.,:\/%()]*\d[\s\d.,:\/%()-]*$/;
    var NEEDS_QUOTES = /[;"\r\n]/;

    function csvField(cell) {
        if (cell === null || cell === undefined)
            return '';
        if (typeof cell === 'number')
            return String(cell);
        var text = FORMULA_START.test(cell) || LOOKS_NUMERIC.test(cell) ? '\'' + cell : cell;
        return NEEDS_QUOTES.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
    }

    // UTF-8 with a byte order mark (Excel takes a file without one as the system's code page),
    // ";" between fields (the list separator of Brazilian Excel, where "," is the decimal comma)
    // and CR LF after every row.
    function csvBytes(sheet) {
        var lines = new Array(sheet.rows.length);
        for (var r = 0; r < sheet.rows.length; ++r) {
            var row = sheet.rows[r];
            var fields = new Array(row.length);
            for (var c = 0; c < row.length; ++c)
                fields[c] = csvField(row[c]);
            lines[r] = fields.join(';');
        }
        return new TextEncoder().encode('\uFEFF' + lines.join('\r\n') + '\r\n');
    }

    // The writer stores a string as a shared string, never as a formula, so a name is text as
    // it stands and needs no apostrophe. It leaves out the control characters that XML cannot
    // hold.
    function xlsxBlob(sheet, writer) {
        var bold = new Set(sheet.boldRows);
        var data = new Array(sheet.rows.length);
        for (var r = 0; r < sheet.rows.length; ++r) {
            var row = sheet.rows[r];
            var isBold = bold.has(r);
            var cells = new Array(row.length);
            for (var c = 0; c < row.length; ++c) {
                var value = row[c];
                if (value === null) {
                    cells[c] = null;
                    continue;
                }
                var cell = typeof value === 'number' ? { value: value, type: Number } : { value: value, type: String };
                if (isBold)
                    cell.fontWeight = 'bold';
                cells[c] = cell;
            }
            data[r] = cells;
        }
        return writer.write(data, {
            sheet: 'Produção',
            columns: sheet.widths.map(function (w) { return { width: w }; }),
            stickyRowsCount: sheet.headRows,
            stickyColumnsCount: 1,
        });
    }

    // A filter's text as a part of a file name: ASCII letters, digits and hyphens.
    function fileWord(text) {
        return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
            .replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40).replace(/-+$/, '');
    }

    var FILTER_WORDS = { Equipe: 'equipe', Profissional: 'profissional' };

    function fileName(view, extension) {
        var month = view.period.month < 10 ? '0' + view.period.month : String(view.period.month);
        var name = 'producao-' + view.period.year + '-' + month;
        for (var i = 0; i < view.filters.length; ++i) {
            var word = fileWord(view.filters[i].text);
            if (word)
                name += '-' + FILTER_WORDS[view.filters[i].caption] + '-' + word;
        }
        return name + '.' + extension;
    }

    return { sheetRows: sheetRows, csvBytes: csvBytes, xlsxBlob: xlsxBlob, fileName: fileName };
})();
