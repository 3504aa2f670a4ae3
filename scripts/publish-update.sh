#!/usr/bin/env bash
# Publishes a built daemon image for `lumenfold update`: copies it into OUTDIR and writes the
# update manifest beside it, in the layout a plain web server can serve from that folder:
#   OUTDIR/releases/linux/stable/latest.json
#   OUTDIR/releases/linux/stable/lumenfold-daemon-VERSION-x86_64
# The manifest's artifact URL is BASE_URL followed by that path.
# Usage: scripts/publish-update.sh VERSION IMAGE OUTDIR BASE_URL
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 VERSION IMAGE OUTDIR BASE_URL" >&2
  exit 2
fi
version=$1 image=$2 outdir=$3 base_url=${4%/}
# The values go into JSON and a URL as they are: only characters that need no escaping.
[[ $version =~ ^[0-9][0-9A-Za-z.+~-]*$ ]] || { echo "not a version: $version" >&2; exit 2; }
[[ $base_url =~ ^(https?|file)://[^[:space:]\"\\]+$ ]] || { echo "not a base URL: $base_url" >&2; exit 2; }
[ -x "$image" ] || { echo "not an executable image: $image" >&2; exit 2; }
# The image must say the version it is published as (the shell runs it with --version).
said=$("$image" --version)
[ "$said" = "lumenfold-daemon $version" ] || { echo "$image says '$said', not version $version" >&2; exit 1; }

channel=releases/linux/stable
filename=lumenfold-daemon-$version-x86_64
mkdir -p "$outdir/$channel"
install -m 0755 "$image" "$outdir/$channel/$filename"
sha256=$(sha256sum "$outdir/$channel/$filename" | cut -d' ' -f1)
size=$(stat -c %s "$outdir/$channel/$filename")
released_at=$(date -u +%Y-%m-%dT%H:%M:%SZ)
cat >"$outdir/$channel/latest.json.tmp" <<JSON
{
  "schema": 1,
  "app": "lumenfold-daemon",
  "channel": "stable",
  "platform": "linux",
  "arch": "x86_64",
  "version": "$version",
  "released_at": "$released_at",
  "artifact": {
    "url": "$base_url/$channel/$filename",
    "sha256": "$sha256",
    "size_bytes": $size,
    "filename": "$filename"
  }
}
JSON
mv "$outdir/$channel/latest.json.tmp" "$outdir/$channel/latest.json"
echo "$outdir/$channel/latest.json: version $version, $filename ($size bytes, SHA-256 $sha256)"
