#!/usr/bin/env bash
# apt_source_entries_test.sh: the deb-src entries scripts/apt-source-entries derives from a machine's apt
# sources, for a set of sources in both forms: only the release's own entries, with their URIs,
# components and keys.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
apt=$(mktemp -d "${TMPDIR:-/tmp}/tovek-apt.XXXXXX")
trap 'rm -rf "$apt"' EXIT
mkdir -p "$apt/sources.list.d"

cat > "$apt/sources.list" <<'LIST'
# a comment, and an entry for another release
deb http://old.mirror.example/debian bullseye main
deb [arch=amd64 signed-by=/etc/keys/one.gpg] http://one.mirror.example/debian bookworm main contrib # note
deb-src http://one.mirror.example/debian bookworm main
deb http://two.mirror.example/debian bookworm-updates main
LIST
cat > "$apt/sources.list.d/extra.list" <<'LIST'
deb [ trusted=yes ] http://three.mirror.example/debian bookworm main non-free-firmware
deb http://vendor.example/apt stable-bookworm main
LIST
cat > "$apt/sources.list.d/debian.sources" <<'SOURCES'
Types: deb
# a comment inside the stanza
URIs: http://four.mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /etc/keys/four.gpg

Types: deb
URIs: http://four.mirror.example/debian-security
Suites: bookworm-security
Components: main

Types: deb deb-src
URIs: http://five.mirror.example/debian
Suites: bookworm
Components: main
Enabled: no
SOURCES
cat > "$apt/sources.list.d/vendor.sources" <<'SOURCES'
types: deb
uris: http://six.mirror.example/debian
suites: bookworm
components: main
signed-by:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 abc
 -----END PGP PUBLIC KEY BLOCK-----
SOURCES
cat > "$apt/sources.list.d/ours.sources" <<'SOURCES'
Types: deb-src
URIs: http://seven.mirror.example/debian
Suites: bookworm
Components: main
SOURCES

expected=$(cat <<'ENTRIES'
Types: deb-src
URIs: http://one.mirror.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /etc/keys/one.gpg

Types: deb-src
URIs: http://three.mirror.example/debian
Suites: bookworm
Components: main non-free-firmware
Trusted: yes

Types: deb-src
URIs: http://four.mirror.example/debian
Suites: bookworm
Components: main
Signed-By: /etc/keys/four.gpg

Types: deb-src
uris: http://six.mirror.example/debian
Suites: bookworm
components: main
signed-by:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 abc
 -----END PGP PUBLIC KEY BLOCK-----
ENTRIES
)
actual=$(bash "$source/scripts/apt-source-entries" "$apt" bookworm "$apt/sources.list.d/ours.sources")
if [ "$actual" != "$expected" ]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  echo "FAIL: the deb-src entries differ (- expected, + actual)" >&2
  exit 1
fi
# Sources with nothing of the release give nothing.
[ -z "$(bash "$source/scripts/apt-source-entries" "$apt" trixie)" ] || { echo "FAIL: entries for trixie" >&2; exit 1; }
echo "apt_source_entries: all checks passed"
