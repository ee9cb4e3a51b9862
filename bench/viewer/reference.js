// The reference for the viewer's benchmark: the least a page can do with a report, as the demo's
// former stand-in did on its server: every line as one row of four cells, no totals, no chart.
'use strict';
(async function () {
    var name = new URLSearchParams(location.search).get('f');
    var response = await fetch(name);
    var text = new TextDecoder('windows-1252').decode(new Uint8Array(await response.arrayBuffer()));
    var lines = text.split('\r\n');
    lines.pop();
    var table = document.createElement('table');
    var body = document.createElement('tbody');
    for (var i = 0; i < lines.length; ++i) {
        var row = document.createElement('tr');
        var fields = lines[i].split(';');
        for (var j = 0; j < fields.length; ++j) {
            var cell = document.createElement('td');
            cell.textContent = fields[j];
            row.appendChild(cell);
        }
        body.appendChild(row);
    }
    table.appendChild(body);
    document.getElementById('report').appendChild(table);
    requestAnimationFrame(function () {
        setTimeout(function () {
            performance.mark('quellar-drawn');
            document.documentElement.dataset.drawn = 'report';
            document.documentElement.dataset.complete = 'report';
        }, 0);
    });
})();
