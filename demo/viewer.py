#!/usr/bin/python3
"""A stand-in for the publishing site's viewer page, for the demo only.

Serves /quellar?f=NAME on 127.0.0.1: reads NAME from the folder that the FTP server publishes
(httpdocs/quellar under its home), decodes it from Windows-1252 and shows its lines as a table,
followed by the total of each professional. Prints the port it listens on, then serves until
stopped.

Usage: viewer.py FTP_HOME [PORT]   (PORT 0 or absent: any free port)
"""
import html
import http.server
import pathlib
import re
import sys
import urllib.parse
from collections import OrderedDict

NAME = re.compile(r"^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}|relatorio\.txt)$")


def render(name, text):
    rows = [line.split(";") for line in text.split("\r\n") if line]
    totals = OrderedDict()
    body = []
    for fields in rows:
        day, team, person, count = fields[0], ";".join(fields[1:-2]), fields[-2], fields[-1]
        key = (team, person)
        totals[key] = totals.get(key, 0) + (int(count) if count.isdigit() else 0)
        body.append("<tr>" + "".join(f"<td>{html.escape(v)}</td>" for v in (day, team, person, count)) + "</tr>")
    summary = "".join(
        f"<tr><td>{html.escape(t)}</td><td>{html.escape(p)}</td><td>{n}</td></tr>" for (t, p), n in totals.items())
    return f"""<!doctype html>
<html lang="pt-BR"><head><meta charset="utf-8"><title>Quellar - {html.escape(name)}</title>
<style>body{{font-family:sans-serif;margin:2em}}table{{border-collapse:collapse;margin-bottom:2em}}
td,th{{border:1px solid #999;padding:.2em .6em}}th{{background:#1f8a70;color:#fff}}</style></head>
<body><h1>Produção</h1><p>{len(rows)} linhas</p>
<table><tr><th>Data</th><th>Equipe</th><th>Profissional</th><th>Total</th></tr>{"".join(body)}</table>
<h2>Total por profissional</h2>
<table><tr><th>Equipe</th><th>Profissional</th><th>Total</th></tr>{summary}</table>
</body></html>
"""


def make_handler(folder):
    class Viewer(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            names = urllib.parse.parse_qs(url.query).get("f", [""])
            name = names[0] or "relatorio.txt"
            if url.path.rstrip("/") != "/quellar" or not NAME.match(name):
                return self.reply(404, "<p>Relatório não encontrado.</p>")
            path = folder / name
            if not path.is_file():
                return self.reply(404, "<p>Relatório não encontrado.</p>")
            self.reply(200, render(name, path.read_bytes().decode("cp1252", errors="replace")))

        def reply(self, status, page):
            data = page.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    return Viewer


def main():
    home = pathlib.Path(sys.argv[1])
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), make_handler(home / "httpdocs" / "quellar"))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
