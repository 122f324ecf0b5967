"""API v1 routes of the sandbox server (see README.md beside this file).

API v1 keeps its own integer ids (customers, the company, rules, recognitions), apart from the
text ids of API v2. Every route but the login and the bio login wants "Authorization: TOKEN <t>"
with a token the sandbox issued (a login token or a v1 customer token) and answers 401 otherwise.
"""

import itertools
import json
import os
import time
import uuid

from aiohttp import web

V1_COMPANY_ID = 1001

# The rules a new v1 customer starts with; an upload of a matching type moves one to PROCESSING.
DEFAULT_RULES = [
    {"id": 1, "title": "Identity card", "phase": 1, "document_classes": ["XXX_ID_0"], "sort_order": 1,
     "status": "NOT_UPLOADED", "attempt": 0, "errors": []},
    {"id": 2, "title": "Proof of address", "phase": 2, "document_classes": ["XXX_SE_0"], "sort_order": 2,
     "status": "NOT_UPLOADED", "attempt": 0, "errors": []},
]


class V1State:
    def __init__(self, make_jwt):
        self.make_jwt = make_jwt
        self.tokens = set()
        self.customers = {}
        self.customer_ids = itertools.count(101)
        self.recognition_ids = itertools.count(5001)


def state(request):
    sb = request.app["sandbox"]
    if not hasattr(sb, "v1"):
        sb.v1 = V1State(request.app["v1_make_jwt"])
    if getattr(sb, "app_config_v1", None) is None:
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "defaults",
                               "app_config_v1.json")) as f:
            sb.app_config_v1 = json.load(f)
    return sb, sb.v1


def unauthorized():
    return web.json_response({"detail": "Invalid token."}, status=401)


def authorized(request):
    _, v1 = state(request)
    value = request.headers.get("Authorization", "")
    scheme, _, token = value.partition(" ")
    return scheme == "TOKEN" and token in v1.tokens


def company_id(sb):
    return getattr(sb, "v1_company_id", V1_COMPANY_ID)


def customer_token(sb, v1, customer_id):
    token = v1.make_jwt({"user_id": 1, "exp": int(time.time()) + 3600, "username": "sandbox-user",
                      "customer_id": customer_id, "company_id": company_id(sb)})
    v1.tokens.add(token)
    return token


def record_of(customer):
    return {k: v for k, v in customer.items() if v is not None}


async def login(request):
    sb, v1 = state(request)
    body = request["entry"]["json"]
    if not isinstance(body, dict) or not isinstance(body.get("email"), str) or \
            not isinstance(body.get("password"), str):
        return web.json_response({"detail": "email and password are required"}, status=400)
    if sb.username is not None and (body["email"] != sb.username or body["password"] != sb.password):
        return web.json_response({"detail": "Unable to log in with provided credentials."}, status=401)
    token = "v1-" + uuid.uuid4().hex
    v1.tokens.add(token)
    return web.json_response({"token": token, "company_id": company_id(sb)})


async def customer(request):
    """POST /api/v1/customer: creates a customer, or updates one when the body has an "id"."""
    if not authorized(request):
        return unauthorized()
    sb, v1 = state(request)
    body = request["entry"]["json"]
    if not isinstance(body, dict):
        return web.json_response({"detail": "JSON object expected"}, status=400)
    if body.get("id") is not None:
        found = v1.customers.get(body["id"]) if isinstance(body["id"], int) else None
        if found is None:
            return web.json_response({"detail": "Not found."}, status=404)
        for key in ("name", "birthdate", "occupation", "address"):
            if key in body:
                found[key] = body[key]
        return web.json_response(record_of(found))
    if not body.get("id_card_number"):
        return web.json_response({"id_card_number": ["This field is required."]}, status=400)
    cid = next(v1.customer_ids)
    created = {
        "id": cid, "company_id": company_id(sb), "status": "NOT_COMPLETED",
        "rules": [dict(rule) for rule in DEFAULT_RULES], "missing_rules": [],
        "token": customer_token(sb, v1, cid),
    }
    for key in ("name", "email", "phone", "id_card_number"):
        if body.get(key) is not None:
            created[key] = body[key]
    v1.customers[cid] = created
    return web.json_response(record_of(created), status=201)


async def customer_detail(request):
    if not authorized(request):
        return unauthorized()
    _, v1 = state(request)
    try:
        found = v1.customers.get(int(request.match_info["cid"]))
    except ValueError:
        found = None
    if found is None:
        return web.json_response({"detail": "Not found."}, status=404)
    return web.json_response(record_of(found))


async def app_configs(request):
    if not authorized(request):
        return unauthorized()
    sb, _ = state(request)
    return web.json_response(sb.app_config_v1)


def multipart_fields(request):
    parts = request["entry"]["multipart"]
    if parts is None:
        return None
    fields = {}
    for p in parts:
        if p["text"] is not None:
            fields.setdefault(p["name"], p["text"])
    return fields


def missing_fields(request, required):
    """The names of `required` that no part of the multipart body carries (a field ending in
    "[]" needs at least one part of that name), in the order given."""
    present = {p["name"] for p in request["entry"]["multipart"] or []}
    return [name for name in required if name not in present]


def refusal(missing):
    """A real server's answer to an incomplete upload: 400 and one error per missing field."""
    return web.json_response({"errors": [
        {"error_code": 400, "error_message": f"{name} is required"} for name in missing]}, status=400)


async def recognition_upload(request):
    if not authorized(request):
        return unauthorized()
    sb, v1 = state(request)
    fields = multipart_fields(request)
    if fields is None:
        return web.json_response({"detail": "multipart body expected"}, status=400)
    missing = missing_fields(request, ("customer_id", "type", "files[]"))
    if missing:
        return refusal(missing)
    recognition_id = next(v1.recognition_ids)
    refused = sb.upload_refusal_answer(recognition_id=recognition_id)
    if refused is not None:
        return refused
    try:
        owner = v1.customers.get(int(fields["customer_id"]))
    except ValueError:
        owner = None
    if owner is not None:
        kind = fields.get("type")
        for rule in owner["rules"]:
            if kind in rule.get("document_classes", []):
                rule["status"] = "PROCESSING"
                rule["attempt"] = rule.get("attempt", 0) + 1
                break
        owner["status"] = "PENDING_REVIEW"
    # A real server leaves out an empty error list.
    return web.json_response({"status": "OK", "recognition_id": recognition_id})


async def autocapture(request):
    if not authorized(request):
        return unauthorized()
    sb, v1 = state(request)
    if multipart_fields(request) is None:
        return web.json_response({"detail": "multipart body expected"}, status=400)
    missing = missing_fields(request, ("customer_id", "type", "files[]"))
    if missing:
        return refusal(missing)
    return web.json_response({"image": "", "additional_data": {"mrz": sb.mrz_result},
                              "document": str(next(v1.recognition_ids))})


def add_routes(app, make_jwt):
    """Adds the v1 routes; `make_jwt` signs the v1 customer tokens as the v2 ones are."""
    app["v1_make_jwt"] = make_jwt
    router = app.router
    router.add_post("/api/v1/user/login/", login)
    router.add_post("/api/v1/customer", customer)
    router.add_get("/api/v1/customer/detail/{cid}", customer_detail)
    router.add_get("/api/v1/company/{company:[^/]*}/app_configs", app_configs)
    router.add_post("/api/v1/recognition/web/upload", recognition_upload)
    router.add_post("/api/v1/engine/autocapture", autocapture)
