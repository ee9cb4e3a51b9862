// Reading a published report: the name in the page's address and the lines of the file, with no
// page in sight, so that the rules can be checked on their own. Loaded as a classic script (it
// defines the global QuellarReport) so that the page needs no module loader and no build step.
'use strict';

var QuellarReport = (function () {
    // The upload name: a GUID's text without braces, upper-case hexadecimal, 8-4-4-4-12.
    var UPLOAD_NAME = /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/;

    // The short date as the export writes it: three numbers with the locale's separator between
    // them (dd/MM/yyyy, M/d/yyyy, dd.MM.yyyy, yyyy-MM-dd ...), and at most a short mark around.
    var DATE_SHAPE = /^(\D{0,4}?)(\d{1,4})(\D{1,3})(\d{1,4})(\D{1,3})(\d{1,4})(\D{0,4})$/;

    // Up to nine digits: sums over a file the page accepts stay far below 2^53, so every total is
    // exact without big integers.
    var COUNT = /^(?:0|[1-9][0-9]{0,8})$/;

    // The field orders a short date can have, in the order of preference when a file fits more
    // than one (a month with a single day): the Brazilian order first.
    var ORDERS = [
        { name: 'DMY', day: 0, month: 1, year: 2 },
        { name: 'MDY', day: 1, month: 0, year: 2 },
        { name: 'YMD', day: 2, month: 1, year: 0 },
    ];

    function isUploadName(text) {
        return typeof text === 'string' && UPLOAD_NAME.test(text);
    }

    function daysInMonth(year, month) {
        return new Date(Date.UTC(year, month, 0)).getUTCDate();
    }

    // The date of one line under one order, or null when the numbers do not make one there.
    function dateUnder(order, numbers, digits) {
        if (digits[order.year] !== 4 || digits[order.day] > 2 || digits[order.month] > 2)
            return null;
        var year = numbers[order.year];
        var month = numbers[order.month];
        var day = numbers[order.day];
        if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
            return null;
        return { year: year, month: month, day: day };
    }

    // Why a date field could not be read under the order chosen for the file.
    function dateFault(candidate, order, period) {
        if (candidate.digits[order.year] !== 4)
            return candidate.digits.indexOf(4) < 0
                ? 'a data não tem o ano com quatro dígitos, e o século não pode ser adivinhado'
                : 'a data não segue a ordem das outras linhas';
        var date = dateUnder(order, candidate.numbers, candidate.digits);
        if (!date)
            return 'a data não existe';
        if (period && (date.year !== period.year || date.month !== period.month))
            return 'a data está fora do mês do relatório';
        return null;
    }

    // Splits the decoded text into its lines. Every line the export writes ends with CR LF, the
    // last one included; a last line without it is a file cut short, whose count may be cut too.
    function splitLines(text) {
        if (text === '')
            return { lines: [], cutShort: false };
        var lines = text.split('\r\n');
        var cutShort = lines[lines.length - 1] !== '';
        if (!cutShort)
            lines.pop();
        return { lines: lines, cutShort: cutShort };
    }

    // Reads the text of a report. Returns
    //   { period: {year, month, days} or null, order: 'DMY'|'MDY'|'YMD' or null,
    //     orderUncertain: true when another order reads the file as well but gives other days,
    //     lineCount, rows: [{line, day, team, professional, count}],
    //     unreadable: [{line, text, reason}] }
    // Line numbers count from 1. A line is taken only when it has exactly four fields, a count of
    // decimal digits and a date of the file's month; anything else is unreadable and left out of
    // every total. A name with ';' makes five fields, and which of the two names holds the ';'
    // cannot be told: that line is unreadable too.
    function parseReport(text) {
        var split = splitLines(text);
        var lines = split.lines;
        var unreadable = [];
        var candidates = [];
        var dates = new Map();
        for (var i = 0; i < lines.length; ++i) {
            var line = lines[i];
            var lineNumber = i + 1;
            if (split.cutShort && i === lines.length - 1) {
                unreadable.push({ line: lineNumber, text: line, reason: 'a última linha não termina com CR LF: o arquivo parece cortado' });
                continue;
            }
            var fields = line.split(';');
            if (fields.length !== 4) {
                unreadable.push({ line: lineNumber, text: line, reason: fields.length < 4
                    ? 'a linha tem ' + fields.length + (fields.length === 1 ? ' campo' : ' campos') + ' em vez de 4'
                    : 'a linha tem ' + fields.length + ' campos: um nome contém ";" e não se sabe qual' });
                continue;
            }
            if (!COUNT.test(fields[3])) {
                unreadable.push({ line: lineNumber, text: line, reason: 'a contagem não é um número inteiro de até nove dígitos' });
                continue;
            }
            var date = dates.get(fields[0]);
            if (date === undefined) {
                var shape = DATE_SHAPE.exec(fields[0]);
                date = shape ? {
                    numbers: [Number(shape[2]), Number(shape[4]), Number(shape[6])],
                    digits: [shape[2].length, shape[4].length, shape[6].length],
                    lines: 0,
                } : null;
                dates.set(fields[0], date);
            }
            if (!date) {
                unreadable.push({ line: lineNumber, text: line, reason: 'a data não tem a forma dia, mês e ano' });
                continue;
            }
            ++date.lines;
            candidates.push({ line: lineNumber, text: line, fields: fields, date: date });
        }
        // A month's file repeats the same few dates on every line: each distinct text is read once.
        var distinct = Array.from(dates.values()).filter(Boolean);

        // The order and the month that read the most lines; a file holds one month.
        var best = null;
        var readings = ORDERS.map(function (order) {
            var perMonth = new Map();
            var top = null;
            for (var j = 0; j < distinct.length; ++j) {
                var date = dateUnder(order, distinct[j].numbers, distinct[j].digits);
                if (!date)
                    continue;
                var key = date.year * 100 + date.month;
                var n = (perMonth.get(key) || 0) + distinct[j].lines;
                perMonth.set(key, n);
                if (!top || n > top.count || (n === top.count && key < top.key))
                    top = { key: key, count: n };
            }
            var reading = { order: order, top: top };
            if (top && (!best || top.count > best.top.count))
                best = reading;
            return reading;
        });

        var period = null;
        var order = null;
        var orderUncertain = false;
        if (best) {
            order = best.order;
            var year = Math.floor(best.top.key / 100);
            var month = best.top.key % 100;
            period = { year: year, month: month, days: daysInMonth(year, month) };
            orderUncertain = readings.some(function (other) {
                return other !== best && other.top && other.top.count === best.top.count
                    && distinct.some(function (c) {
                        var a = dateUnder(best.order, c.numbers, c.digits);
                        var b = dateUnder(other.order, c.numbers, c.digits);
                        return a && b && (a.day !== b.day || a.month !== b.month || a.year !== b.year);
                    });
            });
        }

        for (var d = 0; d < distinct.length; ++d) {
            distinct[d].fault = order ? dateFault(distinct[d], order, period) : dateFault(distinct[d], ORDERS[0], null) || 'a data não existe';
            if (!distinct[d].fault)
                distinct[d].day = distinct[d].numbers[order.day];
        }
        var rows = [];
        for (var k = 0; k < candidates.length; ++k) {
            var c = candidates[k];
            if (c.date.fault) {
                unreadable.push({ line: c.line, text: c.text, reason: c.date.fault });
                continue;
            }
            rows.push({
                line: c.line,
                day: c.date.day,
                team: c.fields[1],
                professional: c.fields[2],
                count: Number(c.fields[3]),
            });
        }
        unreadable.sort(function (a, b) { return a.line - b.line; });
        return {
            period: period, order: order ? order.name : null, orderUncertain: orderUncertain,
            lineCount: lines.length, rows: rows, unreadable: unreadable,
        };
    }

    // The rows gathered per team and professional, both in the order of their first line (the
    // export's order: team, then professional). Each professional has counts[day] for day 1 to
    // days (index 0 unused) and the total.
    function groupRows(rows, days) {
        var teams = [];
        var teamIndex = new Map();
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i];
            var team = teamIndex.get(row.team);
            if (!team) {
                team = { name: row.team, professionals: [], byName: new Map() };
                teamIndex.set(row.team, team);
                teams.push(team);
            }
            var professional = team.byName.get(row.professional);
            if (!professional) {
                professional = { name: row.professional, counts: new Array(days + 1).fill(0), total: 0 };
                team.byName.set(row.professional, professional);
                team.professionals.push(professional);
            }
            professional.counts[row.day] += row.count;
            professional.total += row.count;
        }
        return teams;
    }

    // A name as a filter compares it: without accents, in upper case, so that "conceicao" finds
    // "CONCEIÇÃO".
    function foldName(text) {
        return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toUpperCase();
    }

    return {
        isUploadName: isUploadName,
        parseReport: parseReport,
        groupRows: groupRows,
        foldName: foldName,
        daysInMonth: daysInMonth,
    };
})();
