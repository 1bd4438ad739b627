#!/usr/bin/env python3
"""A local HTTPS stand-in for the model list: serves the list's shape at
/api/v1/models, an HTTP error at /error, a text that is not JSON at /notjson
and bytes that are not UTF-8 at /latin1. Prints its port, then serves."""
import http.server
import ssl
import sys

cert, key = sys.argv[1], sys.argv[2]

MODELS = b'''{"data":[
 {"id":"anthropic/claude-sonnet-4.5","name":"Claude Sonnet 4.5","pricing":{"prompt":"0.000003","completion":"0.000015","input_cache_read":"0.0000003","input_cache_write":"0.00000375","request":"0"}},
 {"id":"openai/gpt-5-codex","pricing":{"prompt":"0.00000125","completion":"0.00001","input_cache_read":"0.000000125"}},
 {"id":"openai/gpt-5:free","pricing":{"prompt":"0","completion":"0"}},
 {"id":"~anthropic/claude-latest","pricing":{"prompt":"1","completion":"1"}},
 {"id":"bad/negative","pricing":{"prompt":"-1","completion":"0.000002"}}
]}'''


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/api/v1/models":
            body, code, kind = MODELS, 200, "application/json"
        elif self.path == "/notjson":
            body, code, kind = b"<html>hello</html>", 200, "text/html"
        elif self.path == "/latin1":
            body, code, kind = b'{"data":[{"id":"caf\xe9"}]}', 200, "application/json"
        elif self.path == "/nolist":
            body, code, kind = b'{"models":[]}', 200, "application/json"
        else:
            body, code, kind = b'{"error":{"message":"Internal Server Error","code":500}}', 500, "application/json"
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
