#!/usr/bin/env python3
"""A local HTTPS stand-in for the ElevenLabs API, in its wire format: voices
in pages of `page_size` with `has_more` and `next_page_token`, the models
list, speech as an MP3 for POST /v1/text-to-speech/<voice>, and error bodies
with "detail". Only the key "good-key" is accepted (401 otherwise, the body
echoing the key as the service's message may). Voice "slow" streams its MP3
over a long time; voice "missing" is 404. Each request is appended to the
log file as one JSON line. Usage: cert key mp3 log; prints its port."""
import http.server
import json
import ssl
import sys
import time
import urllib.parse

cert, key, mp3_path, log_path = sys.argv[1:5]
MP3 = open(mp3_path, "rb").read()

PAGES = {
    None: {"voices": [{"voice_id": "v1", "name": "Ann", "category": "premade",
                       "labels": {"accent": "american", "age": 30}}],
           "has_more": True, "next_page_token": "a+b/c=", "total_count": 2},
    "a+b/c=": {"voices": [{"voice_id": "v2", "name": None, "category": "cloned"}], "has_more": False,
               "next_page_token": None, "total_count": 2},
}
MODELS = [
    {"model_id": "eleven_multilingual_v2", "name": "Eleven Multilingual v2", "can_do_text_to_speech": True,
     "can_do_voice_conversion": True, "maximum_text_length_per_request": 10000,
     "languages": [{"language_id": "en", "name": "English"}, {"language_id": "es", "name": "Spanish"}]},
    {"model_id": "eleven_english_sts_v2", "name": "STS", "can_do_text_to_speech": False},
]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log(self, body=None):
        with open(log_path, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "key": self.headers.get("xi-api-key"),
                                "type": self.headers.get("Content-Type"),
                                "body": body}) + "\n")

    def answer(self, code, body, kind="application/json"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorised(self):
        got = self.headers.get("xi-api-key")
        if got == "good-key":
            return True
        detail = {"status": "invalid_api_key", "message": "Invalid API key: %s" % got}
        self.answer(401, json.dumps({"detail": detail}).encode())
        return False

    def do_GET(self):
        self.log()
        if not self.authorised():
            return
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path == "/v2/voices":
            token = query.get("next_page_token", [None])[0]
            page = PAGES.get(token)
            if page is None:
                self.answer(422, json.dumps({"detail": [{"loc": ["query", "next_page_token"], "msg": "bad token", "type": "value_error"}]}).encode())
            else:
                self.answer(200, json.dumps(page).encode())
        elif url.path == "/v1/models":
            self.answer(200, json.dumps(MODELS).encode())
        else:
            self.answer(404, b'{"detail":"Not Found"}')

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        self.log(body)
        if not self.authorised():
            return
        url = urllib.parse.urlsplit(self.path)
        voice = url.path.rsplit("/", 1)[-1]
        if not url.path.startswith("/v1/text-to-speech/") or url.query != "output_format=mp3_44100_128":
            self.answer(404, b'{"detail":"Not Found"}')
        elif voice == "missing":
            self.answer(404, json.dumps({"detail": {"status": "voice_not_found", "message": "A voice with that id was not found."}}).encode())
        elif voice == "slow":
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.send_header("Content-Length", str(len(MP3) * 100))
            self.end_headers()
            try:
                for _ in range(600):
                    self.wfile.write(MP3[:64])
                    self.wfile.flush()
                    time.sleep(0.1)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
        else:
            self.answer(200, MP3, "audio/mpeg")

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
