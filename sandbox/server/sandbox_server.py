#!/usr/bin/python3
"""Kyrel sandbox: a stand-in for the verification server, for tests and the demo.

Serves the REST API v2 routes with canned replies, the push websocket at
/socket/, and a control API under /__sandbox/ with which a test scripts replies
and pushes and reads the log of every request. See README.md beside this file.

It listens on loopback only. On start it prints one line
    SANDBOX READY {json}
naming its ports and certificate files, then serves until its standard input
closes, it is sent SIGTERM/SIGINT, or --lifetime seconds have passed.
"""

import argparse
import asyncio
import base64
import binascii
import hashlib
import hmac
import json
import os
import shutil
import signal
import ssl
import sys
import tempfile
import time
import urllib.parse
import uuid

from aiohttp import web, WSMsgType, MultipartReader
from aiohttp.streams import StreamReader
from aiohttp.base_protocol import BaseProtocol

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import certs  # noqa: E402
import api_v1  # noqa: E402

MAX_DELAY = 120.0          # no scripted delay runs longer than this
MAX_LOG = 10000            # request log entries kept


def b64(data):
    return base64.b64encode(data).decode("ascii")


def b64url(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


def make_jwt(payload):
    header = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    body = b64url(json.dumps(payload, separators=(",", ":")).encode())
    return f"{header}.{body}.{b64url(b'sandbox')}"


def expected_signature(secret, method, path, body):
    """HMAC-SHA256 keyed with the secret over secret-METHOD-path-body, Base64."""
    key = secret.encode("utf-8")
    message = b"-".join([key, method.encode("utf-8"), path.encode("utf-8")]) + b"-" + body
    return b64(hmac.new(key, message, hashlib.sha256).digest())


class _FeedProtocol(BaseProtocol):
    pass


async def parse_multipart(headers, body):
    """Parses a multipart body with aiohttp's own reader; returns a list of parts."""
    loop = asyncio.get_running_loop()
    stream = StreamReader(_FeedProtocol(loop), 2 ** 16, loop=loop)
    stream.feed_data(body)
    stream.feed_eof()
    reader = MultipartReader(headers, stream)
    parts = []
    while True:
        part = await reader.next()
        if part is None:
            break
        data = await part.read(decode=False)
        entry = {
            "name": part.name,
            "filename": part.filename,
            "headers": {k: v for k, v in part.headers.items()},
            "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest(),
            "data_b64": b64(bytes(data)),
        }
        try:
            entry["text"] = bytes(data).decode("utf-8")
        except UnicodeDecodeError:
            entry["text"] = None
        parts.append(entry)
    return parts


class Sandbox:
    def __init__(self, args):
        self.args = args
        self.secret = args.secret
        self.enforce_signature = args.enforce_signature
        self.username = args.username
        self.password = args.password
        self.company_id = args.company_id
        self.requests = []
        self.request_event = asyncio.Event()
        self.replies = []          # scripted replies, consumed in order of match
        self.sockets = {}          # id -> dict(ws=..., token=..., headers=..., frames=[...])
        self.socket_history = []   # every socket ever connected (info only)
        self.socket_event = asyncio.Event()
        self.queued_pushes = []    # pushes waiting for the next socket
        self.socket_tokens = set()
        self.accept_any_socket_token = args.accept_any_socket_token
        self.auto_push = not args.no_auto_push
        self.profiles = {}
        self.issued_tokens = set()  # every bearer token this sandbox handed out (API v2)
        self.documents = {}
        self.next_request_id = 1
        self.next_socket_id = 1
        self.upload_refusal = None  # see upload_refusal_answer
        with open(os.path.join(HERE, "defaults", "app_config.json")) as f:
            self.app_config = json.load(f)
        with open(os.path.join(HERE, "defaults", "questions.json")) as f:
            self.questions = json.load(f)
        with open(os.path.join(HERE, "defaults", "mrz_result.json")) as f:
            self.mrz_result = json.load(f)

    # ---------------------------------------------------------------- logging
    async def record(self, request, body):
        entry = {
            "id": self.next_request_id,
            "time": time.time(),
            "method": request.method,
            "path": request.path,
            "raw_path": request.raw_path,
            "query": request.query_string,
            "headers": [[k, v] for k, v in request.headers.items()],
            "body_size": len(body),
            "body_b64": b64(body),
            "tls": request.transport is not None and request.transport.get_extra_info("sslcontext") is not None,
            "port": request.transport.get_extra_info("sockname")[1] if request.transport else None,
        }
        self.next_request_id += 1
        signature = request.headers.get("Signature")
        entry["signature"] = signature
        if self.secret is None or signature is None:
            entry["signature_valid"] = None
        else:
            wanted = expected_signature(self.secret, request.method, request.path, body)
            entry["signature_valid"] = hmac.compare_digest(wanted, signature)
        ctype = request.headers.get("Content-Type", "")
        entry["json"] = None
        entry["multipart"] = None
        if ctype.startswith("multipart/"):
            try:
                entry["multipart"] = await parse_multipart(request.headers, body)
            except Exception as e:  # a broken body is recorded, not fatal
                entry["multipart_error"] = f"{type(e).__name__}: {e}"
        elif body:
            try:
                entry["json"] = json.loads(body)
            except ValueError:
                pass
        self.requests.append(entry)
        del self.requests[:-MAX_LOG]
        self.request_event.set()
        return entry

    # -------------------------------------------------------------- scripting
    def take_reply(self, method, path):
        for i, reply in enumerate(self.replies):
            if reply.get("method", method).upper() != method.upper():
                continue
            if "path" in reply and reply["path"] != path:
                continue
            if "path_prefix" in reply and not path.startswith(reply["path_prefix"]):
                continue
            times = reply.get("times", 1)
            if times is not None:
                if times <= 1:
                    self.replies.pop(i)
                else:
                    reply["times"] = times - 1
            return reply
        return None

    async def play(self, request, reply):
        """Runs a scripted reply; returns a response, or None when the connection was dropped."""
        delay = min(float(reply.get("delay", 0)), MAX_DELAY)
        if delay > 0:
            await asyncio.sleep(delay)
        action = reply.get("action")
        if action == "drop":
            if request.transport is not None:
                request.transport.abort()
            return web.Response()  # never reaches the client
        if action == "truncate":
            # A reply head that promises more body than ever comes, then the connection ends.
            if request.transport is not None:
                request.transport.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                        b"Content-Length: 100\r\n\r\n{\"partial\":")
                request.transport.close()
            return web.Response()
        if action == "passthrough":
            return None
        status = int(reply.get("status", 200))
        headers = dict(reply.get("headers", {}))
        if "json" in reply:
            body = json.dumps(reply["json"]).encode()
            headers.setdefault("Content-Type", "application/json")
        elif "body_b64" in reply:
            body = base64.b64decode(reply["body_b64"])
        else:
            body = str(reply.get("body", "")).encode()
        return web.Response(status=status, body=body, headers=headers)

    # --------------------------------------------------------- upload refusals
    REFUSAL_ERRORS = [{"error_code": 4221, "error_message": "document is not readable"}]

    def upload_refusal_answer(self, recognition_id=None):
        """The scripted refusal of a document upload, or None to accept it. The mode (config
        "upload_refusal") holds until changed or reset; each names one answer shape a client
        must tell from an acceptance. API v1 (recognition_id given) answers 200 with a status:
        "with_errors" FAIL and a list, "without_errors" FAIL and no list, "ok_with_errors" OK
        and a list. API v2: "with_errors" 400 and a list, "without_errors" a bare 400,
        "ok_with_errors" 200 with a list and no document id."""
        mode = self.upload_refusal
        if mode is None:
            return None
        if mode not in ("with_errors", "without_errors", "ok_with_errors"):
            return web.json_response({"detail": f"unknown upload_refusal {mode}"}, status=500)
        if recognition_id is not None:
            body = {"status": "OK" if mode == "ok_with_errors" else "FAIL", "recognition_id": recognition_id}
            if mode != "without_errors":
                body["errors"] = self.REFUSAL_ERRORS
            return web.json_response(body)
        if mode == "with_errors":
            return web.json_response({"errors": self.REFUSAL_ERRORS}, status=400)
        if mode == "without_errors":
            return web.Response(status=400)
        return web.json_response({"errors": self.REFUSAL_ERRORS})

    # ----------------------------------------------------------------- pushes
    async def push(self, spec, sockets=None):
        targets = list(self.sockets.values()) if sockets is None else sockets
        if "socket" in spec:
            targets = [s for s in targets if s["id"] == spec["socket"]]
        if "profile" in spec and "socket" not in spec:
            pass  # pushes carry their profile inside the message; every socket gets them
        delivered = 0
        for s in targets:
            ws = s["ws"]
            if ws.closed:
                continue
            try:
                if "text" in spec:
                    await ws.send_str(spec["text"])
                elif "json" in spec:
                    await ws.send_str(json.dumps(spec["json"]))
                elif "binary_b64" in spec:
                    await ws.send_bytes(base64.b64decode(spec["binary_b64"]))
                elif "close" in spec:
                    s["close_request"] = (int(spec["close"]), spec.get("reason", "").encode())
                    task = s.get("receive_task")
                    if task is not None:
                        task.cancel()
                    else:
                        await ws.close(code=s["close_request"][0], message=s["close_request"][1])
                elif spec.get("drop"):
                    if s["request"].transport is not None:
                        s["request"].transport.abort()
                delivered += 1
            except (ConnectionError, RuntimeError):
                pass
        return delivered

    async def push_or_queue(self, spec):
        delivered = await self.push(spec)
        if delivered == 0 and spec.get("queue", False):
            self.queued_pushes.append(spec)
        return delivered

    async def auto(self, message):
        if self.auto_push:
            await self.push_or_queue({"json": message, "queue": True})


def sandbox_of(request):
    return request.app["sandbox"]


# ------------------------------------------------------------------ middleware
@web.middleware
async def recording(request, handler):
    sb = sandbox_of(request)
    if request.path.startswith("/__sandbox/"):
        return await handler(request)
    is_ws = request.headers.get("Upgrade", "").lower() == "websocket"
    body = b"" if is_ws else await request.read()
    entry = await sb.record(request, body)
    request["body"] = body
    request["entry"] = entry
    # The video-call page is opened by a browser, which signs nothing.
    is_page = request.path == "/call/"
    if (sb.enforce_signature and sb.secret is not None and not is_ws and not is_page
            and entry["signature_valid"] is not True):
        return web.json_response({"detail": "Signature missing or invalid"}, status=401)
    reply = sb.take_reply(request.method, request.path)
    if reply is not None:
        response = await sb.play(request, reply)
        if response is not None:
            return response
    return await handler(request)


# ------------------------------------------------------------ API v2 defaults
def new_profile(sb, fields):
    pid = str(uuid.uuid4())
    token = make_jwt({"user_id": "sandbox-user", "exp": int(time.time()) + 3600,
                      "profile_id": pid, "company_id": sb.company_id})
    profile = {
        "id": pid, "company_id": sb.company_id, "status": "NOT_COMPLETED",
        "access": token, "refresh": "sandbox-refresh-" + pid,
        "rules": sb.app_config.get("__sandbox_rules", []), "missing_rules": [],
        "email_verified": False, "phone_verified": False,
    }
    for key in ("name", "email", "phone", "id_card_number"):
        if fields.get(key) is not None:
            profile[key] = fields[key]
    sb.profiles[pid] = profile
    sb.issued_tokens.add(token)
    return profile


async def v2_login(request):
    sb = sandbox_of(request)
    body = request["entry"]["json"] or {}
    if sb.username is not None and (body.get("username") != sb.username or body.get("password") != sb.password):
        return web.json_response({"detail": "No active account found with the given credentials"}, status=401)
    token = make_jwt({"user_id": "sandbox-user", "exp": int(time.time()) + 3600,
                      "profile_id": "", "company_id": sb.company_id})
    sb.issued_tokens.add(token)
    return web.json_response({"access": token, "refresh": "sandbox-refresh", "company_id": sb.company_id})


async def v2_app_config(request):
    config = {k: v for k, v in sandbox_of(request).app_config.items() if not k.startswith("__sandbox")}
    return web.json_response(config)


async def v2_create_profile(request):
    sb = sandbox_of(request)
    body = request["entry"]["json"]
    if not isinstance(body, dict) or not body.get("id_card_number"):
        return web.json_response({"id_card_number": ["This field is required."]}, status=400)
    return web.json_response(new_profile(sb, body), status=201)


async def v2_get_profile(request):
    profile = sandbox_of(request).profiles.get(request.match_info["pid"])
    if profile is None:
        return web.json_response({"detail": "Not found."}, status=404)
    return web.json_response(profile)


async def v2_patch_profile(request):
    sb = sandbox_of(request)
    profile = sb.profiles.get(request.match_info["pid"])
    if profile is None:
        return web.json_response({"detail": "Not found."}, status=404)
    body = request["entry"]["json"]
    if isinstance(body, dict):
        for key, value in body.items():
            if key != "id":
                profile[key] = value
    return web.json_response(profile)


async def v2_socket_token(request):
    sb = sandbox_of(request)
    token = uuid.uuid4().hex
    sb.socket_tokens.add(token)
    return web.json_response({"token": token})


JPEG_DATA_URL = "data:image/jpeg;base64,"


def check_page(text):
    """A page must be a JPEG data URL; returns an error text or None."""
    if text is None or not text.startswith(JPEG_DATA_URL):
        return "page is not a JPEG data URL"
    try:
        data = base64.b64decode(text[len(JPEG_DATA_URL):], validate=True)
    except (binascii.Error, ValueError):
        return "page is not valid Base64"
    if not data.startswith(b"\xff\xd8\xff"):
        return "page is not a JPEG"
    return None


def check_nfc(text):
    """The chip data: {"mrz": text, "photo": {"height": int, "width": int, "base64": JPEG data URL}}."""
    try:
        nfc = json.loads(text)
    except (TypeError, ValueError):
        return None, "nfc is not JSON"
    photo = nfc.get("photo") if isinstance(nfc, dict) else None
    if not isinstance(nfc, dict) or not isinstance(nfc.get("mrz"), str) or not isinstance(photo, dict):
        return None, "nfc needs mrz and photo"
    if not all(isinstance(photo.get(k), int) and not isinstance(photo.get(k), bool) for k in ("height", "width")):
        return None, "nfc photo needs integer height and width"
    if photo.get("base64") and check_page(photo["base64"]):
        return None, "nfc photo is not a JPEG data URL"
    return nfc, None


async def v2_document(request):
    sb = sandbox_of(request)
    parts = request["entry"]["multipart"]
    if parts is None:
        return web.json_response({"detail": "multipart body expected"}, status=400)
    # An upload without its owner, type or pages is refused as a real server refuses it.
    missing = api_v1.missing_fields(request, ("profile", "type", "pages"))
    if missing:
        return api_v1.refusal(missing)
    refused = sb.upload_refusal_answer()
    if refused is not None:
        return refused
    # Every part is checked and the verdicts recorded (GET /__sandbox/documents); a complete
    # upload is accepted either way, so a test can read what was wrong with it.
    fields = {}
    pages, videos, nfc, problems = [], [], None, []
    for p in parts:
        if p["name"] == "pages":
            problem = check_page(p["text"])
            pages.append({"size": p["size"], "jpeg": problem is None})
            if problem:
                problems.append(problem)
        elif p["name"] == "videos":
            data = base64.b64decode(p["data_b64"])
            # An MP4 file opens with its "ftyp" box.
            mp4 = len(data) >= 8 and data[4:8] == b"ftyp"
            videos.append({"filename": p["filename"], "size": p["size"], "mp4": mp4})
            if not mp4:
                problems.append("video is not an MP4 file")
        elif p["name"] == "nfc":
            if p["text"]:
                nfc, problem = check_nfc(p["text"])
                if problem:
                    problems.append(problem)
        elif p["text"] is not None:
            fields.setdefault(p["name"], p["text"])
    doc_id = str(uuid.uuid4())
    profile = fields.get("profile")
    sb.documents[doc_id] = {"profile": profile, "type": fields.get("type"), "pages": pages,
                            "cropped": fields.get("cropped"), "attempt": fields.get("attempt"),
                            "nfc": nfc, "videos": videos, "problems": problems}
    await sb.auto({"type": "step_results", "profile": profile,
                   "message": [{"id": doc_id, "title": fields.get("type", ""), "status": "PROCESSING",
                                "errors": []}]})
    return web.json_response({"id": doc_id, "profile": profile}, status=201)


async def ctl_documents(request):
    """The documents the sandbox accepted, by id: type, the pages (size, JPEG or not), cropped,
    attempt, the chip data, the video parts (MP4 or not) and every problem found."""
    return web.json_response(sandbox_of(request).documents)


async def v2_mrz(request):
    sb = sandbox_of(request)
    body = request["entry"]["json"] or {}
    doc_id = str(uuid.uuid4())
    page_id = str(uuid.uuid4())
    await sb.auto({"type": "mrz_result", "profile": body.get("profile"),
                   "message": {"result": sb.mrz_result, "page": page_id}})
    return web.json_response({"status": "SUCCESS", "document": doc_id}, status=201)


async def v2_empty(request):
    return web.json_response({})


async def sink(request):
    """Takes any body, for tests of the transport itself (the API routes check their fields)."""
    return web.json_response({})


async def v2_questions(request):
    return web.json_response(sandbox_of(request).questions)


def is_one_image(body):
    """True for a bio-login body whose "data" holds exactly one entry with a Base64 JPEG."""
    if not isinstance(body, dict) or not isinstance(body.get("data"), list) or len(body["data"]) != 1:
        return False
    entry = body["data"][0]
    if not isinstance(entry, dict) or not isinstance(entry.get("data"), str):
        return False
    try:
        image = base64.b64decode(entry["data"], validate=True)
    except ValueError:
        return False
    return image[:2] == b"\xff\xd8"


async def bio_login(request):
    """{"result": true} only for a bearer token the sandbox issued (v2 or v1) and one image."""
    sb = sandbox_of(request)
    scheme, _, token = request.headers.get("Authorization", "").partition(" ")
    v1 = getattr(sb, "v1", None)
    issued = token in sb.issued_tokens or (v1 is not None and token in v1.tokens)
    ok = scheme == "Bearer" and issued and is_one_image(request["entry"]["json"])
    return web.json_response({"result": ok})


async def video_call_page(request):
    # Stand-in for the video-call web application: a page that names the keys it was given
    # (never their values: "tk" is the customer token).
    keys = ", ".join(sorted(request.query.keys()))
    return web.Response(text=f"<html><body>video call ({keys})</body></html>", content_type="text/html")


# --------------------------------------------------------------- the socket
async def socket_handler(request):
    sb = sandbox_of(request)
    token = request.query.get("token", "")
    ws = web.WebSocketResponse(autoping=True, heartbeat=None)
    await ws.prepare(request)
    sid = sb.next_socket_id
    sb.next_socket_id += 1
    info = {"id": sid, "ws": ws, "request": request, "token": token,
            "headers": [[k, v] for k, v in request.headers.items()],
            "client_close_code": None, "received": [], "open": True}
    if not sb.accept_any_socket_token and token not in sb.socket_tokens:
        sb.socket_history.append(info)
        info["open"] = False
        await ws.close(code=4001, message=b"invalid token")
        return ws
    sb.sockets[sid] = info
    sb.socket_history.append(info)
    sb.socket_event.set()
    queued, sb.queued_pushes = sb.queued_pushes, []
    for spec in queued:
        await sb.push(spec, [info])
    try:
        while True:
            # The receive runs as its own task so a scripted close can stop it first:
            # aiohttp's close() waits for a pending receive, which would send 1000.
            task = asyncio.ensure_future(ws.receive())
            info["receive_task"] = task
            try:
                msg = await task
            except asyncio.CancelledError:
                request_close = info.get("close_request")
                if request_close is None or not task.cancelled():
                    raise
                await ws.close(code=request_close[0], message=request_close[1])
                break
            finally:
                info["receive_task"] = None
            if msg.type == WSMsgType.TEXT:
                info["received"].append({"text": msg.data})
            elif msg.type == WSMsgType.BINARY:
                info["received"].append({"binary_b64": b64(msg.data)})
            elif msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                break
    finally:
        info["client_close_code"] = ws.close_code
        info["open"] = False
        sb.sockets.pop(sid, None)
        sb.socket_event.set()
    return ws


# ------------------------------------------------------------ control API
def socket_view(info):
    return {k: v for k, v in info.items() if k not in ("ws", "request", "receive_task", "close_request")}


async def ctl_info(request):
    return web.json_response(request.app["ready"])


async def ctl_requests(request):
    sb = sandbox_of(request)
    if request.method == "DELETE":
        sb.requests.clear()
        return web.json_response({"cleared": True})
    items = sb.requests
    since = int(request.query.get("since", 0))
    items = [r for r in items if r["id"] > since]
    path = request.query.get("path")
    if path is not None:
        items = [r for r in items if r["path"] == path]
    return web.json_response(items)


async def wait_until(event, predicate, timeout):
    deadline = time.monotonic() + min(timeout, MAX_DELAY)
    while not predicate():
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        event.clear()
        try:
            await asyncio.wait_for(event.wait(), left)
        except asyncio.TimeoutError:
            pass
    return True


async def ctl_wait(request):
    """Waits (bounded) until the log holds `requests` entries, at least `sockets` sockets are open,
    at least `closed_sockets` have closed and at most `open_at_most` are open."""
    sb = sandbox_of(request)
    timeout = float(request.query.get("timeout", 10))
    want_requests = int(request.query.get("requests", 0))
    want_sockets = request.query.get("sockets")
    want_closed = request.query.get("closed_sockets")
    open_at_most = request.query.get("open_at_most")
    ok = await wait_until(sb.request_event, lambda: len(sb.requests) >= want_requests, timeout)
    if ok and open_at_most is not None:
        ok = await wait_until(sb.socket_event, lambda: len(sb.sockets) <= int(open_at_most), timeout)
    if ok and want_sockets is not None:
        ok = await wait_until(sb.socket_event, lambda: len(sb.sockets) >= int(want_sockets), timeout)
    if ok and want_closed is not None:
        ok = await wait_until(sb.socket_event,
                              lambda: sum(1 for s in sb.socket_history if not s["open"]) >= int(want_closed),
                              timeout)
    return web.json_response({"ok": ok, "requests": len(sb.requests), "sockets": len(sb.sockets)},
                             status=200 if ok else 408)


async def ctl_replies(request):
    sb = sandbox_of(request)
    if request.method == "DELETE":
        sb.replies.clear()
        return web.json_response({"cleared": True})
    if request.method == "GET":
        return web.json_response(sb.replies)
    spec = await request.json()
    items = spec if isinstance(spec, list) else [spec]
    sb.replies.extend(items)
    return web.json_response({"scripted": len(items)})


async def ctl_push(request):
    sb = sandbox_of(request)
    spec = await request.json()
    items = spec if isinstance(spec, list) else [spec]
    delivered = 0
    for item in items:
        delivered += await sb.push_or_queue(item)
    return web.json_response({"delivered": delivered})


async def ctl_sockets(request):
    sb = sandbox_of(request)
    return web.json_response([socket_view(s) for s in sb.socket_history])


async def ctl_config(request):
    sb = sandbox_of(request)
    spec = await request.json()
    for key in ("secret", "enforce_signature", "username", "password", "company_id",
                "accept_any_socket_token", "auto_push", "app_config", "questions", "mrz_result",
                "app_config_v1", "v1_company_id", "upload_refusal"):
        if key in spec:
            setattr(sb, key, spec[key])
    return web.json_response({"ok": True})


async def ctl_reset(request):
    sb = sandbox_of(request)
    sb.requests.clear()
    sb.replies.clear()
    sb.queued_pushes.clear()
    sb.upload_refusal = None
    sb.socket_history = [s for s in sb.socket_history if s["open"]]
    return web.json_response({"ok": True})


def build_app(sb):
    app = web.Application(middlewares=[recording], client_max_size=512 * 1024 * 1024)
    app["sandbox"] = sb
    app["ready"] = {}
    r = app.router
    # REST API v2
    r.add_post("/api/v2/user/login", v2_login)
    r.add_get("/api/v2/company/{cid:[^/]*}/config/app", v2_app_config)
    r.add_post("/api/v2/profile", v2_create_profile)
    r.add_get("/api/v2/profile/{pid}", v2_get_profile)
    r.add_patch("/api/v2/profile/{pid}", v2_patch_profile)
    r.add_post("/api/v2/user/socket_token", v2_socket_token)
    r.add_post("/api/v2/document", v2_document)
    r.add_post("/api/v2/documentpage/mrz", v2_mrz)
    r.add_post("/api/v2/profile/email_otp/send", v2_empty)
    r.add_post("/api/v2/profile/email_otp/submit", v2_empty)
    r.add_post("/api/v2/profile/phone_otp/send", v2_empty)
    r.add_post("/api/v2/profile/phone_otp/submit", v2_empty)
    r.add_get("/api/v2/questionnaire/questions", v2_questions)
    r.add_post("/api/v2/questionnaire/answer", v2_empty)
    r.add_post("/api/login/", bio_login)
    r.add_post("/sink", sink)
    r.add_get("/call/", video_call_page)
    # REST API v1
    api_v1.add_routes(app, make_jwt)
    r.add_get("/socket/", socket_handler)
    # control
    r.add_get("/__sandbox/info", ctl_info)
    r.add_get("/__sandbox/documents", ctl_documents)
    r.add_route("*", "/__sandbox/requests", ctl_requests)
    r.add_get("/__sandbox/wait", ctl_wait)
    r.add_route("*", "/__sandbox/replies", ctl_replies)
    r.add_post("/__sandbox/push", ctl_push)
    r.add_get("/__sandbox/sockets", ctl_sockets)
    r.add_post("/__sandbox/config", ctl_config)
    r.add_post("/__sandbox/reset", ctl_reset)
    return app


def tls_context(paths, name):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(paths[f"{name}_pem"], paths[f"{name}_key"])
    return ctx


async def main(args):
    sb = Sandbox(args)
    app = build_app(sb)
    runner = web.AppRunner(app, handle_signals=False, access_log=None)
    await runner.setup()
    ready = app["ready"]
    owned_dir = None
    site = web.TCPSite(runner, args.host, args.port, shutdown_timeout=0.5)
    await site.start()
    ready["http"] = site._server.sockets[0].getsockname()[1]
    if not args.no_tls:
        cert_dir = args.cert_dir or tempfile.mkdtemp(prefix="kyrel-sandbox-pki-")
        if not args.cert_dir:
            owned_dir = cert_dir
        paths = certs.generate(cert_dir)
        ready["certs"] = paths
        for name, key in (("leaf", "https"), ("other", "https_other"),
                          ("expired", "https_expired"), ("wronghost", "https_wronghost")):
            port = args.tls_port if name == "leaf" else 0
            tls_site = web.TCPSite(runner, args.host, port, ssl_context=tls_context(paths, name),
                                    shutdown_timeout=0.5)
            await tls_site.start()
            ready[key] = tls_site._server.sockets[0].getsockname()[1]
    print("SANDBOX READY " + json.dumps(ready), flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    if args.watch_stdin:
        def on_stdin():
            if not sys.stdin.buffer.read1(4096):
                stop.set()
        loop.add_reader(sys.stdin.fileno(), on_stdin)
    try:
        await asyncio.wait_for(stop.wait(), args.lifetime)
    except asyncio.TimeoutError:
        pass
    for s in list(sb.sockets.values()):
        try:
            await s["ws"].close(code=1001, message=b"sandbox stopping")
        except Exception:
            pass
    await runner.cleanup()
    if owned_dir is not None:
        shutil.rmtree(owned_dir, ignore_errors=True)


def parse_args(argv=None):
    env = os.environ.get
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1", help="loopback address to bind (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=int(env("KYREL_SANDBOX_PORT", "0")), help="plain HTTP port (0: any)")
    p.add_argument("--tls-port", type=int, default=0, help="HTTPS port of the good leaf (0: any)")
    p.add_argument("--no-tls", action="store_true", help="serve plain HTTP only")
    p.add_argument("--cert-dir", default=env("KYREL_SANDBOX_CERT_DIR"), help="folder for the generated test PKI")
    p.add_argument("--secret", default=env("KYREL_SANDBOX_SECRET"), help="shared secret for the Signature check")
    p.add_argument("--enforce-signature", action="store_true", help="answer 401 to requests without a valid Signature")
    p.add_argument("--username", default=env("KYREL_SANDBOX_USERNAME"), help="API user name the login accepts (any if unset)")
    p.add_argument("--password", default=env("KYREL_SANDBOX_PASSWORD"), help="API password the login accepts")
    p.add_argument("--company-id", default=env("KYREL_SANDBOX_COMPANY_ID", "sandbox-company"))
    p.add_argument("--accept-any-socket-token", action="store_true", help="accept websocket tokens the sandbox did not issue")
    p.add_argument("--no-auto-push", action="store_true", help="send no push messages after uploads")
    p.add_argument("--watch-stdin", action="store_true", help="stop when standard input closes")
    p.add_argument("--lifetime", type=float, default=float(env("KYREL_SANDBOX_LIFETIME", "1800")),
                   help="stop by itself after this many seconds (default 1800)")
    args = p.parse_args(argv)
    if args.host not in ("127.0.0.1", "::1", "localhost") and not args.host.startswith("127."):
        p.error("the sandbox listens on loopback addresses only")
    return args


if __name__ == "__main__":
    asyncio.run(main(parse_args()))
