#!/usr/bin/env bash
# The page path of a stock Debian 12, where scripts/install-deps.sh installs
# Debian's own nodejs (18) and npm, proven without touching the machine's
# Node.js: those packages and the libraries they need that are not installed
# here are fetched with `apt-get download`, unpacked with `dpkg -x` into a
# private folder, and put first on PATH for `npm ci`, the page build (the same
# build_page.cmake that `make run` uses, on a copy of frontend/) and the
# page's unit tests.
#   node18_build.sh <source tree> <work folder>
# The work folder keeps the .debs, the unpacked tree and the copy's
# node_modules, so a second run fetches and unpacks nothing.
set -euo pipefail

src=$(realpath "$1")
work=$(mkdir -p "$2" && realpath "$2")
debs=$work/debs
root=$work/root
fe=$work/frontend
mkdir -p "$debs"

step_start=$SECONDS
step() {
  echo "== $* (+$((SECONDS - step_start))s)"
}

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

# Which packages a machine without node would install on top of this one.
# apt answers that for this machine's package state with its JavaScript stack
# left out: every installed package that nodejs or npm pulls in and that is
# JavaScript or Node's own library is dropped from a private copy of the dpkg
# status. An installed Node.js of any origin then neither blocks the answer
# nor keeps a module out of the private tree, whose node looks for modules
# only there.
resolve() {
  node_version=$(apt-cache policy libnode108 | awk '/Candidate:/ {print $2}')
  [ -n "$node_version" ] && [ "$node_version" != "(none)" ] || return 1
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances npm libnode108 | grep -v '^[ <]' >"$work/closure"
  awk -v closure="$work/closure" '
    BEGIN { while ((getline name < closure) > 0) pulled[name] = 1; RS = ""; ORS = "\n\n" }
    {
      package = ""; section = ""
      n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^Package: /) package = substr(lines[i], 10)
        if (lines[i] ~ /^Section: /) section = substr(lines[i], 10)
      }
      if (package in pulled && (section == "javascript" || package ~ /^(nodejs|npm|node-.*|libjs-.*|libnode.*)$/)) next
      print
    }' /var/lib/dpkg/status >"$work/status"
  # One "name version arch" line per package apt would install.
  apt-get -s -o Dir::State::status="$work/status" install --no-install-recommends \
      "nodejs=$node_version" npm >"$work/plan" 2>&1 || { cat "$work/plan"; return 1; }
  awk '/^Inst / {
         arch = ""
         for (i = 4; i <= NF; i++) if ($i ~ /^\[[^]]+\]\)$/) arch = substr($i, 2, length($i) - 3)
         print $2, substr($3, 2), arch
       }' "$work/plan" | sort >"$work/packages"
  grep -q "^nodejs $node_version " "$work/packages" && grep -q '^npm ' "$work/packages"
}

# apt-get download names a file name_version_arch.deb with ":" as "%3a".
deb_files() {
  local name version arch
  while read -r name version arch; do
    echo "$debs/${name}_${version//:/%3a}_$arch.deb"
  done <"$work/packages"
}

download() {
  local wanted=() name version arch
  while read -r name version arch; do
    [ -f "$debs/${name}_${version//:/%3a}_$arch.deb" ] || wanted+=("$name=$version")
  done <"$work/packages"
  ((${#wanted[@]} == 0)) && return 0
  (cd "$debs" && apt-get download -q "${wanted[@]}") >"$work/download.log" 2>&1 || return 1
}

# The answer holds as long as the installed packages and the package lists do.
state_key() {
  { cat /var/lib/dpkg/status; ls -l --time-style=+%s /var/lib/apt/lists 2>/dev/null; } | sha1sum | cut -c1-40
}
fetched=yes
if [ "$(cat "$work/packages.state" 2>/dev/null)" = "$(state_key)" ]; then
  step "Debian's nodejs and npm as resolved before"
  node_version=$(awk '$1 == "nodejs" {print $2}' "$work/packages")
  download || fetched=no
else
  step "resolving Debian's nodejs and npm"
  { resolve && download; } || fetched=no
fi
if [ $fetched = no ]; then
  # Package lists that are missing or older than the mirror's files.
  step "package lists are stale: apt-get update"
  $sudo_cmd apt-get update -q >/dev/null
  resolve || { echo "cannot resolve Debian's nodejs and npm" >&2; exit 1; }
  download || { cat "$work/download.log" >&2; exit 1; }
fi
state_key >"$work/packages.state"
echo "$(wc -l <"$work/packages") packages, nodejs $node_version"

# Debian's libnode reads a few of its built-in modules (the CommonJS export
# lexer, undici, acorn) from fixed paths under /usr/share/nodejs at start-up.
# Its private copy reads them through a link of the same length instead.
link=/tmp/n18.$(echo -n "$work" | sha1sum | cut -c1-8)
stamp=$(cat "$work/packages"; echo "$link")
if [ "$(cat "$root/.unpacked" 2>/dev/null)" != "$stamp" ]; then
  step "unpacking $(wc -l <"$work/packages") packages"
  rm -rf "$root" "$work/lib"
  mkdir -p "$root" "$work/lib"
  if ! deb_files | xargs -P 4 -I{} dpkg -x {} "$root"; then
    # A download cut short leaves a truncated file: fetch them all again.
    rm -rf "$debs" "$work/packages.state"
    echo "a package did not unpack; the next run fetches them again" >&2
    exit 1
  fi
  libnode=$(echo "$root"/usr/lib/*/libnode.so.[0-9]*)
  share=/usr/share/nodejs
  [ ${#link} -eq ${#share} ] || { echo "$link is not as long as $share" >&2; exit 1; }
  LINK=$link perl -0777 -pe 's{/usr/share/nodejs/}{$ENV{LINK}/}g' "$libnode" >"$work/lib/$(basename "$libnode")"
  if grep -qa /usr/share/nodejs/ "$work/lib/$(basename "$libnode")"; then
    echo "libnode still names /usr/share/nodejs" >&2
    exit 1
  fi
  echo "$stamp" >"$root/.unpacked"
fi
ln -sfn "$root/usr/share/nodejs" "$link"
trap 'rm -f "$link"' EXIT

mkdir -p "$work/bin"
ln -sfn "$root/usr/bin/node" "$work/bin/node"
ln -sfn "$root/usr/share/nodejs/npm/bin/npm-cli.js" "$work/bin/npm"
export PATH=$work/bin:$PATH
export LD_LIBRARY_PATH=$work/lib:$(dirname "$(echo "$root"/usr/lib/*/libnode.so.[0-9]*)")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
unset NODE_OPTIONS NODE_PATH
running=$(node --version)
echo "node $running ($(command -v node)), npm $(npm --version)"
[[ $running == v18.* ]] || { echo "expected Debian's Node.js 18" >&2; exit 1; }

# The test scripts and the build configuration that node runs itself.
step "syntax of the scripts node runs"
for f in "$src"/tests/e2e/*.mjs "$src"/tests/platform/shell/*.mjs "$src"/frontend/vite.config.js; do
  if [ -f "$f" ]; then node --check "$f"; fi
done

# A copy of frontend/ with its own node_modules; the copy keeps the files'
# times, so build_page.cmake reinstalls only when the lock file changed.
step "copying frontend/"
mkdir -p "$fe"
find "$fe" -mindepth 1 -maxdepth 1 ! -name node_modules -exec rm -rf {} +
(cd "$src/frontend" && tar --exclude=./node_modules --exclude=./dist -cf - .) | tar -xf - -C "$fe"

step "npm ci (when the lock file changed) and the page build"
cmake -DFRONTEND_DIR="$fe" -P "$src/src/platform/shell/build_page.cmake"

# What the program embeds: the index, one script, one style sheet, one font.
(cd "$fe/dist" && find . -type f | sort) >"$work/dist-files"
if ! [ "$(grep -c . "$work/dist-files")" -eq 4 ] ||
   ! grep -q '^\./index\.html$' "$work/dist-files" ||
   ! [ "$(grep -c '^\./assets/[^/]*\.js$' "$work/dist-files")" -eq 1 ] ||
   ! [ "$(grep -c '^\./assets/[^/]*\.css$' "$work/dist-files")" -eq 1 ] ||
   ! [ "$(grep -c '^\./assets/[^/]*\.woff2$' "$work/dist-files")" -eq 1 ]; then
  echo "the build is not index.html and one .js, .css and .woff2 under assets/:" >&2
  cat "$work/dist-files" >&2
  exit 1
fi
cat "$work/dist-files"

step "the page's unit tests"
(cd "$fe" && npm test --silent)

step "done"
