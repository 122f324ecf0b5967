"""Test PKI of the sandbox: a CA and several leaf certificates, made fresh at start.

Everything is generated with the openssl command-line tool (Debian's `openssl`
package) into a folder of the caller's choice, so nothing ever expires between
runs and no private key is kept in the repository.

Files written (PEM and DER side by side):
  ca.pem / ca.der                  the test CA (self-signed)
  leaf.pem / leaf.der / leaf.key   the server's leaf: localhost and 127.0.0.1
  other.pem / other.der / other.key  a second leaf of the same CA, same names
  expired.pem / expired.der / expired.key  a leaf of the CA valid only in the past
  wronghost.pem / wronghost.der / wronghost.key  a leaf for another host name
"""

import os
import ssl
import subprocess
from concurrent.futures import ThreadPoolExecutor

OPENSSL = "openssl"


def _run(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _der(name, cwd):
    with open(os.path.join(cwd, f"{name}.pem")) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    with open(os.path.join(cwd, f"{name}.der"), "wb") as f:
        f.write(der)


def _leaf(name, san, cwd, not_before=None, not_after=None, days=30):
    _run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", f"{name}.key", "-subj", f"/CN={name}.sandbox.test", "-out", f"{name}.csr", cwd=cwd)
    ext = os.path.join(cwd, f"{name}.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n")
        f.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
        f.write("extendedKeyUsage=serverAuth\n")
        f.write(f"subjectAltName={san}\n")
    if not_before is None:
        _run("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", str(days), "-sha256", "-extfile", f"{name}.ext",
             "-out", f"{name}.pem", cwd=cwd)
    else:
        # 'openssl ca' is the only command-line way to set both validity ends.
        _signed_with_dates(name, not_before, not_after, cwd)
    _der(name, cwd)


def _signed_with_dates(name, not_before, not_after, cwd):
    db = os.path.join(cwd, "ca-db")
    os.makedirs(db, exist_ok=True)
    open(os.path.join(db, "index.txt"), "w").close()
    with open(os.path.join(db, "serial"), "w") as f:
        f.write("1000\n")
    conf = os.path.join(cwd, "ca.cnf")
    with open(conf, "w") as f:
        f.write(f"""[ca]
default_ca = sandbox
[sandbox]
dir = {db}
database = $dir/index.txt
serial = $dir/serial
new_certs_dir = $dir
certificate = {cwd}/ca.pem
private_key = {cwd}/ca.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
""")
    _run("ca", "-batch", "-config", conf, "-in", f"{name}.csr", "-startdate", not_before,
         "-enddate", not_after, "-extfile", f"{name}.ext", "-notext", "-out", f"{name}.pem",
         cwd=cwd)


def generate(folder):
    """Writes the test PKI into folder and returns a dict of the file paths."""
    os.makedirs(folder, exist_ok=True)
    _run("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", "ca.key", "-subj", "/CN=Kyrel Sandbox Test CA",
         "-days", "30", "-sha256",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign",
         "-out", "ca.pem", cwd=folder)
    _der("ca", folder)
    good = "DNS:localhost,IP:127.0.0.1"
    with ThreadPoolExecutor(max_workers=4) as pool:
        jobs = [pool.submit(_leaf, "leaf", good, folder),
                pool.submit(_leaf, "other", good, folder),
                pool.submit(_leaf, "expired", good, folder, "20200101000000Z", "20200201000000Z"),
                pool.submit(_leaf, "wronghost", "DNS:wrong.sandbox.test", folder)]
        for job in jobs:
            job.result()
    paths = {"folder": folder}
    for name in ("ca", "leaf", "other", "expired", "wronghost"):
        paths[f"{name}_pem"] = os.path.join(folder, f"{name}.pem")
        paths[f"{name}_der"] = os.path.join(folder, f"{name}.der")
        if name != "ca":
            paths[f"{name}_key"] = os.path.join(folder, f"{name}.key")
    return paths
