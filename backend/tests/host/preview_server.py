"""Scripted HTTP answers for the link-preview tests: python3 preview_server.py ADDRESS PORT."""

import gzip
import http.server
import sys
import time
import urllib.parse

PAGE = (
    b'<html><head><meta property="og:title" content="Scripted page">'
    b'<meta property="og:image" content="/img/a.png"><title>ignored</title></head></html>'
)
DEEP_PAGE = (
    b'<html><head><meta property="og:image" content="img/b.png">'
    b'<meta property="og:url" content="page"></head></html>'
)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/page":
            self.answer(200, PAGE)
        elif url.path == "/missing":
            self.answer(404, PAGE)
        elif url.path.startswith("/deep/"):
            self.answer(200, DEEP_PAGE)
        elif url.path == "/size":
            size = int(query["n"][0])
            self.answer(200, PAGE + b" " * (size - len(PAGE)))
        elif url.path == "/redirect":
            self.answer(302, b"", [("Location", query["to"][0])])
        elif url.path == "/loop":
            hop = int(query.get("hop", ["0"])[0])
            self.answer(302, b"", [("Location", "/loop?hop=%d" % (hop + 1))])
        elif url.path == "/gzip":
            self.answer(200, gzip.compress(PAGE), [("Content-Encoding", "gzip")])
        elif url.path == "/headers":
            body = '<meta name="description" content="%s"><title>%s|%s</title>' % (
                self.headers.get("User-Agent", ""),
                self.headers.get("Accept", ""),
                self.headers.get("Accept-Encoding", "no encoding asked"),
            )
            self.answer(200, body.encode())
        elif url.path == "/drip":
            # One byte a second, for at most a minute.
            self.send_response(200)
            self.send_header("Content-Length", "60")
            self.end_headers()
            for _ in range(60):
                try:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(1)
        else:
            self.answer(404, b"")


http.server.ThreadingHTTPServer.daemon_threads = True
http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler).serve_forever()
