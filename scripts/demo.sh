#!/usr/bin/env bash
# Tries korvel end to end: installs what is needed, builds, starts
# korvel-sandbox on a free port with a fresh data folder and generated
# credentials, runs a real round trip with the korvel commands that exist,
# prints what happened, and stops the sandbox.
# Usage: scripts/demo.sh        (nothing outside a temporary folder is touched)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

step() { printf '\n==> %s\n' "$*"; }

step "Installing dependencies"
scripts/install-deps.sh
step "Building korvel (release preset): a first build takes about three minutes, a later one seconds"
cmake --preset release >/dev/null
if [ -t 1 ]; then
  # On a terminal ninja keeps its progress on one line that it redraws.
  cmake --build --preset release
else
  cmake --build --preset release >/dev/null
fi
korvel="$root/build/release/korvel"
sandbox="$root/build/release/sandbox/korvel-sandbox"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-demo-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" && wait "$pid" || true
    echo "korvel-sandbox stopped."
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Generated for this run only; never printed.
user=demo
password=$(openssl rand -hex 16)

# A key for the SSH exchange, accepted by the sandbox through its authorized-keys file.
mkdir -p "$work/ssh"
ssh-keygen -q -t ed25519 -N '' -C korvel-demo -f "$work/ssh/id_demo"
cp "$work/ssh/id_demo.pub" "$work/ssh/authorized_keys"

step "Starting korvel-sandbox (data folder $work/data)"
KORVEL_SANDBOX_USER="$user" KORVEL_SANDBOX_PASSWORD="$password" \
  "$sandbox" --data "$work/data" --port 0 --ssh-port 0 --authorized-keys "$work/ssh/authorized_keys" \
  >"$work/sandbox.out" 2>"$work/sandbox.err" &
pid=$!
for _ in $(seq 1 100); do
  [ "$(grep -c . "$work/sandbox.out" 2>/dev/null || true)" -ge 5 ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/sandbox.err" >&2; exit 1; }
  sleep 0.1
done
cat "$work/sandbox.out"
url() { awk -v s="$1" '$1 == s { print $2 }' "$work/sandbox.out"; }
sv_url=$(url stavora)
wl_url=$(url wardline)
ov_api=$(url ovento-api)
ov_dl=$(url ovento-download)
ssh_port=$(url ssh)
[ -n "$sv_url" ] || { echo "the sandbox did not start" >&2; exit 1; }

# korvel keeps its configuration under HOME: use a fresh one for the demo.
export HOME="$work/home" TMPDIR="$work/tmp" KORVEL_CLI_OFFER_CONFIG=false
mkdir -p "$HOME" "$TMPDIR"
# The sandbox's host key (made in its data folder on first start) is the one known host.
mkdir -p "$HOME/.ssh"
echo "[127.0.0.1]:$ssh_port $(cut -d' ' -f1,2 "$work/data/ssh_host_ed25519_key.pub")" >"$HOME/.ssh/known_hosts"

# True when korvel's namespace $1 has the command $2 in this build.
has() { "$korvel" "$1" --help 2>/dev/null | grep -Eq "^  $2(,| |$)"; }
# curl with the demo credentials, read from a file rather than the command line.
printf 'user = "%s:%s"\n' "$user" "$password" >"$work/curl.conf"
chmod 600 "$work/curl.conf"
scurl() { curl -sS -K "$work/curl.conf" "$@"; }

mkdir -p "$work/files/build/sub"
echo "first artifact" >"$work/files/build/app.zip"
echo "second artifact" >"$work/files/build/sub/lib.zip"
echo "release notes" >"$work/files/build/notes.txt"
# Large enough to be offered by checksum first and fetched in parallel ranges.
head -c 6000000 /dev/urandom >"$work/files/build/bundle.tar"

ran=()
step "korvel sv config: store the sandbox address (the password is stored encrypted by the server)"
"$korvel" sv config --interactive=false --url "$sv_url" --user "$user" --password "$password"
ran+=("sv config")

step "korvel sv upload: a folder of four files with properties, as artifacts of build demo-build 1"
(cd "$work/files" && "$korvel" sv upload "build/(*)" "demo-repo/{1}" --props "stage=demo" \
  --build-name demo-build --build-number 1)
ran+=("sv upload")

step "korvel sv search: every .zip in demo-repo"
"$korvel" sv search "demo-repo/*.zip"
step "korvel sv search: only what carries the property stage=demo, at the top of demo-repo"
"$korvel" sv search "demo-repo/" --props "stage=demo" --recursive=false
step "korvel sv search --spec: a query object and a pattern from one spec file"
cat >"$work/search-spec.json" <<'SPEC'
{
"files": [
  {"uql": {"items.find": {"repo": "demo-repo", "name": {"$match": "*.txt"}}}},
  {"pattern": "demo-repo/sub/*.zip"}
]
}
SPEC
"$korvel" sv search --spec "$work/search-spec.json"
ran+=("sv search")

step "korvel sv copy --dry-run: what a copy of demo-repo/*.zip to demo-copies/ would do"
"$korvel" sv copy "demo-repo/*.zip" demo-copies/ --dry-run
step "korvel sv copy: demo-repo/*.zip to demo-copies/"
"$korvel" sv copy "demo-repo/*.zip" demo-copies/
ran+=("sv copy")

step "korvel sv move: the notes to demo-archive/"
"$korvel" sv move "demo-repo/notes.txt" demo-archive/
ran+=("sv move")

step "korvel sv download: demo-repo into ./downloaded/ (large files in parallel ranges), as dependencies of the build"
mkdir -p "$work/downloaded"
(cd "$work/downloaded" && "$korvel" sv download "demo-repo/" --build-name demo-build --build-number 1 &&
  find . -type f | sort)
step "korvel sv download again: every file is already there with the same checksums, so each is skipped"
(cd "$work/downloaded" && "$korvel" sv download "demo-repo/")
ran+=("sv download")

step "korvel sv delete: one copy, after answering the confirmation with y"
echo y | "$korvel" sv delete "demo-copies/app.zip"
step "korvel sv delete: the rest of the demo-copies folder in one request"
"$korvel" sv delete --quiet=true "demo-copies/"
ran+=("sv delete")

step "korvel sv search: what is left"
for repo in demo-repo demo-copies demo-archive; do "$korvel" sv search "$repo"; done

step "korvel sv build-collect-env, then build-publish (dry run first: the document it would send)"
"$korvel" sv build-collect-env demo-build 1
"$korvel" sv build-publish demo-build 1 --dry-run --env-include "buildInfo.env.HOME;buildInfo.env.TMPDIR"
"$korvel" sv build-publish demo-build 1 --env-include "buildInfo.env.HOME;buildInfo.env.TMPDIR"
step "The published build document, as the sandbox stores it"
scurl "${sv_url}api/build/demo-build/1"
echo
ran+=("sv build-publish")

step "korvel wl config: store the Wardline address and credentials; show masks the password"
"$korvel" wl config --interactive=false --url "$wl_url" --user "$user" --password "$password"
"$korvel" wl config show
ran+=("wl config")

step "korvel wl sv-instances add and remove: register the sandbox's Stavora (its password from the environment, not the command line), then remove it"
KORVEL_CLI_WARDLINE_SV_PASSWORD="$password" "$korvel" wl sv-instances add demo-instance \
  --sv-url "$sv_url" --sv-user "$user" --desc "Demo Stavora instance" --location "loopback"
"$korvel" wl svi remove demo-instance --quiet=true
ran+=("wl sv-instances")

step "korvel sv search over the SSH exchange: 'korvel-authenticate' hands out the address and a short-lived token"
"$korvel" sv search --url "ssh://127.0.0.1:$ssh_port/" --ssh-key-path "$work/ssh/id_demo" "demo-repo/*.zip"
ran+=("sv search over SSH")

# The Ovento commands reach the sandbox through these two addresses.
export KORVEL_CLI_OVENTO_API_URL="$ov_api" KORVEL_CLI_OVENTO_DOWNLOAD_URL="$ov_dl"
ov() { "$korvel" ov "$@"; }

step "korvel ov config: store the Ovento user and API key (the sandbox takes its password as the key)"
ov config --interactive=false --user "$user" --key "$password"
ov config show
ran+=("ov config")

step "Ovento: a repository with curl (korvel has no command for repositories)"
scurl -o /dev/null -w 'repository demo/main: %{http_code}\n' -X POST "${ov_api}repos/demo/main"

step "korvel ov package-create, package-update and package-show: the package demo/main/tool"
ov package-create demo/main/tool --licenses MIT --desc "A demo tool" --labels demo,cli
ov package-update demo/main/tool --website-url https://example.invalid/tool
ov package-show demo/main/tool
ran+=("ov package-create/update/show")

step "korvel ov version-create and version-show: version 1.0, then the latest version"
ov version-create demo/main/tool/1.0 --desc "First release" --vcs-tag v1.0
ov version-show demo/main/tool
ran+=("ov version-create/show")

step "korvel ov upload: app.zip into version 1.0"
ov upload "$work/files/build/app.zip" demo/main/tool/1.0
ran+=("ov upload")

step "korvel ov version-publish and gpg-sign-ver: publish 1.0, then sign its files"
ov version-publish demo/main/tool/1.0
ov gpg-sign-ver demo/main/tool/1.0
scurl -w '\n' "${ov_api}packages/demo/main/tool/versions/1.0/files"
ran+=("ov version-publish" "ov gpg-sign-ver")

step "korvel ov url-sign: a download address valid for 10 minutes, fetched without credentials"
signed=$(ov url-sign demo/main/app.zip --valid-for 600 | sed -n 's/.*"url": "\([^"]*\)".*/\1/p')
printf 'signed address %s: ' "$signed"
curl -sS "$signed"
ran+=("ov url-sign")

step "korvel ov logs: a download through the download server, the package's logs, one fetched"
scurl -o /dev/null -w 'download: %{http_code}\n' "${ov_dl}demo/main/app.zip"
ov logs demo/main/tool
log=$(ov logs demo/main/tool | sed -n 's/.*"name": "\([^"]*\)".*/\1/p' | head -n 1)
(cd "$work" && ov logs download demo/main/tool "$log" && cat "$log")
ran+=("ov logs")

step "korvel ov upload, download-ver and download-file: version 2.0, made by the upload, and back"
ov upload "$work/files/build/(*)" demo/main/tool/2.0 "release/{1}" --threads 2
mkdir -p "$work/ov-down"
(cd "$work/ov-down" && ov download-ver demo/main/tool/2.0 && ov download-file demo/main/release/app.zip copy/)
diff -r "$work/files/build" "$work/ov-down/release" && cmp "$work/files/build/app.zip" "$work/ov-down/copy/app.zip"
echo "version 2.0 came back identical"
ran+=("ov upload (new version)" "ov download-ver" "ov download-file")

step "korvel ov access-keys and entitlements: a download key of demo, entitled to version 1.0"
keypw=$(openssl rand -hex 12)
expiry=$((($(date +%s) + 86400) * 1000))
ov access-keys create demo-key --password "$keypw" --expiry "$expiry" --white-cidrs 127.0.0.0/8
ov access-keys
ov entitlements create demo/main/tool/1.0 --access r --keys demo-key | tee "$work/entitlement.json"
entitlement=$(sed -n 's/.*"id": "\([^"]*\)".*/\1/p' "$work/entitlement.json")
ov entitlements demo/main/tool/1.0
ran+=("ov access-keys" "ov entitlements")

step "The download server serves version 1.0 to the key (user demo-key@demo, the key's password)"
printf 'user = "demo-key@demo:%s"\n' "$keypw" >"$work/key-curl.conf"
chmod 600 "$work/key-curl.conf"
(cd "$work" && "$korvel" ov download-file demo/main/app.zip --user demo-key@demo --key "$keypw" &&
  cat app.zip)
ran+=("ov download-file with an access key")

step "korvel ov entitlements delete and access-keys delete: the key opens nothing any more"
ov entitlements delete demo/main/tool/1.0 --id "$entitlement"
ov access-keys delete demo-key
curl -sS -o /dev/null -K "$work/key-curl.conf" -w 'with the deleted key: %{http_code}\n' \
  "${ov_dl}demo/main/app.zip"

step "korvel ov version-delete and package-delete (confirmed with y, then with --quiet)"
echo y | ov version-delete demo/main/tool/1.0
ov package-delete demo/main/tool --quiet=true
ov package-show demo/main/tool || echo "(the package is gone: status $?)"
ran+=("ov version-delete" "ov package-delete")

step "Done"
echo "korvel commands run against the sandbox: ${ran[*]}"
