#!/usr/bin/env bash
# Makes a throw-away certificate authority and the certificates the local TLS servers use.
# Usage: ca-make.sh DIR
#   DIR/ca.pem                          the test CA that clients trust
#   DIR/server.pem, DIR/server.key      localhost / 127.0.0.1, signed by the test CA
#   DIR/other-ca.pem                    an unrelated CA (a client trusting only it must refuse)
#   DIR/camera-a.pem|key, camera-b.*    self-signed like a camera's, two different keys
set -euo pipefail
dir=${1:?usage: ca-make.sh DIR}
mkdir -p "$dir"
cd "$dir"
umask 077

san="subjectAltName=DNS:localhost,IP:127.0.0.1"
newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

newkey ca.key
openssl req -x509 -new -key ca.key -sha256 -days 2 -subj "/CN=Quorvex Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem 2>/dev/null

newkey server.key
openssl req -new -key server.key -subj "/CN=localhost" -out server.csr 2>/dev/null
printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null

newkey other-ca.key
openssl req -x509 -new -key other-ca.key -sha256 -days 2 -subj "/CN=Unrelated CA" \
  -addext "basicConstraints=critical,CA:TRUE" -out other-ca.pem 2>/dev/null

for cam in camera-a camera-b; do
  newkey "$cam.key"
  openssl req -x509 -new -key "$cam.key" -sha256 -days 2 -subj "/CN=169.254.10.10" \
    -addext "$san" -out "$cam.pem" 2>/dev/null
done
rm -f server.csr server.ext ca.srl
chmod 644 ./*.pem
