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

    // Reads the text of a report. Returns
    //   { period: {year, month, days} or null, order: 'DMY'|'MDY'|'YMD' or null,
    //     orderUncertain: true when another order reads the file as well but gives other days,
    //     lineCount, rows, unreadable: [{line, text, reason}] }
    // where rows holds the lines read as columns: rows.length of them, rows.line[i] (its number),
    // rows.day[i], rows.count[i], and rows.team[i] and rows.professional[i], which index
    // rows.names (each distinct name once).
    // Every line the export writes ends with CR LF, the last one included; a last line without
    // it is a file cut short, whose count may be cut too. Line numbers count from 1. A line is
    // taken only when it has exactly four fields, a count of decimal digits and a date of the
    // file's month; anything else is unreadable and left out of every total. A name with ';'
    // makes five fields, and which of the two names holds the ';' cannot be told: that line is
    // unreadable too.
    //
    // A month of a large city is some 100,000 lines that run through here once, in a page just
    // opened, before the table can show: the loop reads the fields where they lie in the text,
    // keeps each line's values in typed arrays and makes a string only for a name or a date it has
    // not met on the line before, so that it leaves next to nothing for the garbage collector.
    function parseReport(text) {
        var unreadable = [];
        var names = [];
        var nameIds = new Map();
        var dates = [];
        var dateIds = new Map();
        // Room for a line of every 32 characters; an export's lines are some 50 long.
        var rows = new Columns(Math.max(1024, text.length >> 5));
        var lineCount = 0;
        var lastDate = null;
        var lastDateId = -1;
        var lastTeam = null;
        var lastTeamId = -1;
        var lastProfessional = null;
        var lastProfessionalId = -1;

        // The name between from and to as an index into names.
        function nameId(from, to) {
            var name = text.slice(from, to);
            var id = nameIds.get(name);
            if (id === undefined) {
                id = names.length;
                names.push(name);
                nameIds.set(name, id);
            }
            return id;
        }

        for (var start = 0; start < text.length;) {
            var end = text.indexOf('\r\n', start);
            var lineNumber = ++lineCount;
            if (end < 0) {
                unreadable.push({ line: lineNumber, text: text.slice(start), reason: 'a última linha não termina com CR LF: o arquivo parece cortado' });
                break;
            }
            var next = end + 2;
            var first = fieldEnd(text, start, end);
            var second = first < end ? fieldEnd(text, first + 1, end) : end;
            var third = second < end ? fieldEnd(text, second + 1, end) : end;
            if (third === end || fieldEnd(text, third + 1, end) !== end) {
                var fields = 1;
                for (var at = text.indexOf(';', start); at >= 0 && at < end; at = text.indexOf(';', at + 1))
                    ++fields;
                unreadable.push({ line: lineNumber, text: text.slice(start, end), reason: fields < 4
                    ? 'a linha tem ' + fields + (fields === 1 ? ' campo' : ' campos') + ' em vez de 4'
                    : 'a linha tem ' + fields + ' campos: um nome contém ";" e não se sabe qual' });
                start = next;
                continue;
            }
            var count = countValue(text, third + 1, end);
            if (count < 0) {
                unreadable.push({ line: lineNumber, text: text.slice(start, end), reason: 'a contagem não é um número inteiro de até nove dígitos' });
                start = next;
                continue;
            }
            var dateId;
            if (lastDate !== null && lastDate.length === first - start && text.startsWith(lastDate, start)) {
                dateId = lastDateId;
            } else {
                lastDate = text.slice(start, first);
                dateId = dateIds.get(lastDate);
                if (dateId === undefined) {
                    var shape = DATE_SHAPE.exec(lastDate);
                    dateId = dates.length;
                    dates.push(shape ? {
                        numbers: [Number(shape[2]), Number(shape[4]), Number(shape[6])],
                        digits: [shape[2].length, shape[4].length, shape[6].length],
                        lines: 0,
                    } : null);
                    dateIds.set(lastDate, dateId);
                }
                lastDateId = dateId;
            }
            var date = dates[dateId];
            if (!date) {
                unreadable.push({ line: lineNumber, text: text.slice(start, end), reason: 'a data não tem a forma dia, mês e ano' });
                start = next;
                continue;
            }
            ++date.lines;
            // Most lines name the previous line's team and professional: compared in place.
            if (lastTeam === null || lastTeam.length !== second - first - 1 || !text.startsWith(lastTeam, first + 1)) {
                lastTeamId = nameId(first + 1, second);
                lastTeam = names[lastTeamId];
            }
            if (lastProfessional === null || lastProfessional.length !== third - second - 1
                || !text.startsWith(lastProfessional, second + 1)) {
                lastProfessionalId = nameId(second + 1, third);
                lastProfessional = names[lastProfessionalId];
            }
            // The date's index stands in the day's place until the file's order is known.
            rows.add(lineNumber, start, dateId, lastTeamId, lastProfessionalId, count);
            start = next;
        }
        // A month's file repeats the same few dates on every line: each distinct text is read once.
        var distinct = dates.filter(Boolean);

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
        // The lines whose date is of the month keep their place, in the same order, with the day.
        var kept = 0;
        for (var k = 0; k < rows.length; ++k) {
            var reading = dates[rows.day[k]];
            if (reading.fault) {
                var from = rows.start[k];
                unreadable.push({ line: rows.line[k], text: text.slice(from, text.indexOf('\r\n', from)), reason: reading.fault });
                continue;
            }
            rows.move(k, kept++, reading.day);
        }
        rows.length = kept;
        rows.names = names;
        unreadable.sort(function (a, b) { return a.line - b.line; });
        return {
            period: period, order: order ? order.name : null, orderUncertain: orderUncertain,
            lineCount: lineCount, rows: rows, unreadable: unreadable,
        };
    }

    // Where the field that starts at from ends: at the next ';' or at the line's end.
    function fieldEnd(text, from, end) {
        var at = text.indexOf(';', from);
        return at >= 0 && at < end ? at : end;
    }

    // The count between from and to: one to nine decimal digits, without a leading zero (0 itself
    // aside). Sums over a file the page accepts stay far below 2^53, so every total is exact
    // without big integers. -1 for anything else.
    function countValue(text, from, to) {
        var length = to - from;
        if (length < 1 || length > 9 || (length > 1 && text.charCodeAt(from) === 48))
            return -1;
        var value = 0;
        for (var i = from; i < to; ++i) {
            var digit = text.charCodeAt(i) - 48;
            if (digit < 0 || digit > 9)
                return -1;
            value = value * 10 + digit;
        }
        return value;
    }

    // The lines read, one typed array per column, grown by doubling.
    function Columns(capacity) {
        this.length = 0;
        this.allocate(capacity);
    }

    Columns.prototype.allocate = function (capacity) {
        this.capacity = capacity;
        this.line = grown(this.line, capacity);
        this.start = grown(this.start, capacity);
        this.day = grown(this.day, capacity);
        this.team = grown(this.team, capacity);
        this.professional = grown(this.professional, capacity);
        this.count = grown(this.count, capacity);
    };

    function grown(array, capacity) {
        var bigger = new Uint32Array(capacity);
        if (array)
            bigger.set(array);
        return bigger;
    }

    Columns.prototype.add = function (line, start, day, team, professional, count) {
        if (this.length === this.capacity)
            this.allocate(this.capacity * 2);
        var i = this.length++;
        this.line[i] = line;
        this.start[i] = start;
        this.day[i] = day;
        this.team[i] = team;
        this.professional[i] = professional;
        this.count[i] = count;
    };

    Columns.prototype.move = function (from, to, day) {
        this.line[to] = this.line[from];
        this.start[to] = this.start[from];
        this.day[to] = day;
        this.team[to] = this.team[from];
        this.professional[to] = this.professional[from];
        this.count[to] = this.count[from];
    };

    // The rows gathered per team and professional, both in the order of their first line (the
    // export's order: team, then professional). Each professional has counts[day] for day 1 to
    // days (index 0 unused) and the total.
    function groupRows(rows, days) {
        var teams = [];
        var teamOf = new Map();
        var team = null;
        var teamId = -1;
        var professional = null;
        var professionalId = -1;
        for (var i = 0; i < rows.length; ++i) {
            // The export writes a professional's lines one after another: most lines find their
            // team and professional in the previous line's.
            if (rows.team[i] !== teamId) {
                teamId = rows.team[i];
                team = teamOf.get(teamId);
                if (!team) {
                    team = { name: rows.names[teamId], professionals: [], byName: new Map() };
                    teamOf.set(teamId, team);
                    teams.push(team);
                }
                professionalId = -1;
            }
            if (rows.professional[i] !== professionalId) {
                professionalId = rows.professional[i];
                professional = team.byName.get(professionalId);
                if (!professional) {
                    professional = { name: rows.names[professionalId], counts: new Array(days + 1).fill(0), total: 0 };
                    team.byName.set(professionalId, professional);
                    team.professionals.push(professional);
                }
            }
            professional.counts[rows.day[i]] += rows.count[i];
            professional.total += rows.count[i];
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
