# Debian's source packages for the Windows build, read through a private apt
# configuration; sourced by scripts/windows-third-party.sh and
# scripts/third-party.sh. The machine's own apt sources, lists and caches
# are never changed.
#
# The lock file, third_party/windows.lock: a line `release CODENAME`, the
# Debian release whose suites it follows, and a line `NAME VERSION
# DSC-SHA256` for each pinned source package; `#` starts a comment.

# lock_release LOCK: the release that LOCK follows.
lock_release() {
  awk '$1 == "release" && NF == 2 { print $2; found = 1 } END { exit !found }' "$1"
}

# lock_pins LOCK: "NAME VERSION DSC-SHA256", one line for each pin.
lock_pins() {
  awk '/^[[:space:]]*(#|$)/ || $1 == "release" { next } NF == 3 { print; next }
       { print FILENAME ": cannot read the line " FNR > "/dev/stderr"; exit 1 }' "$1"
}

# release_suites CODENAME: the suites of a release that count, and no
# other: the release itself, its updates and its security suite.
release_suites() {
  echo "$1 $1-updates $1-security"
}

# deb_src_entries CODENAME FILE...: deb822 deb-src entries, one for each
# mirror and suite of CODENAME (release_suites) that FILEs name, whether as
# deb or deb-src. Each FILE is a deb822 .sources file or a one-line .list
# (like /etc/apt/sources.list); a FILE named otherwise is deb822 when it
# has a Types: field. Only a mirror's URI, suite, components and Signed-By
# are kept: an entry's `trusted` or `allow-insecure` never reaches the
# private configuration, so every index is checked against its signature.
deb_src_entries() {
  local release=$1 f
  shift
  for f in "$@"; do
    [[ -f "$f" ]] || continue
    if [[ "$f" == *.sources ]] || { [[ "$f" != *.list ]] && grep -qi '^Types:' "$f"; }; then
      awk -v RS= -v FS='\n' '
        function field(name,   i, out, key) {
          out = ""
          for (i = 1; i <= NF; i++) {
            key = tolower($i); sub(/:.*/, "", key)
            if ($i !~ /^[ \t]/ && key == tolower(name)) {
              out = $i; sub(/^[^:]*:[ \t]*/, "", out)
              while (i < NF && $(i + 1) ~ /^[ \t]/) out = out "\001" $(++i)
            }
          }
          return out
        }
        {
          gsub(/\n#[^\n]*/, ""); sub(/^#[^\n]*\n?/, "")
          if (tolower(field("Enabled")) == "no" || field("Types") !~ /(^|[ \t])deb(-src)?([ \t]|$)/) next
          n = split(field("URIs"), uris, /[ \t]+/); m = split(field("Suites"), suites, /[ \t]+/)
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
            if (uris[i] != "") print uris[i] "\t" suites[j] "\t" field("Components") "\t" field("Signed-By")
        }' "$f"
    else
      awk '{
          sub(/#.*/, ""); if ($1 != "deb" && $1 != "deb-src") next
          signed = ""; i = 2
          if ($2 ~ /^\[/) {
            options = ""
            for (; i <= NF; i++) { options = options " " $i; if ($i ~ /\]$/) { i++; break } }
            gsub(/[][]/, "", options)
            n = split(options, o, /[ \t]+/)
            for (k = 1; k <= n; k++) if (o[k] ~ /^signed-by=/) { signed = o[k]; sub(/^signed-by=/, "", signed) }
          }
          uri = $i; suite = $(i + 1); components = ""
          for (k = i + 2; k <= NF; k++) components = components (components == "" ? "" : " ") $k
          if (uri != "" && suite != "") print uri "\t" suite "\t" components "\t" signed
        }' "$f"
    fi
  done | awk -F'\t' -v suites="$(release_suites "$release")" '
    BEGIN { n = split(suites, s, " "); for (i = 1; i <= n; i++) wanted[s[i]] = 1 }
    ($2 in wanted) && !seen[$1 "\t" $2]++ {
      printf "Types: deb-src\nURIs: %s\nSuites: %s\n", $1, $2
      if ($3 != "") printf "Components: %s\n", $3
      if ($4 != "") { gsub(/\001/, "\n", $4); printf "Signed-By: %s\n", $4 }
      print ""
    }'
}

# private_apt DIR CODENAME [SOURCES]: sets `apt`, the options that make
# apt-get and apt-cache work from DIR alone, with the deb-src entries of
# deb_src_entries for the machine's own sources (/etc/apt/sources.list,
# sources.list.d/*.list and *.sources) or, given SOURCES, for that file.
# Fails when no entry of the release is left.
private_apt() {
  local dir=$1 release=$2 sources=${3:-}
  mkdir -p "$dir"/{lists/partial,cache/archives/partial,sources}
  if [[ -n "$sources" ]]; then
    deb_src_entries "$release" "$sources"
  else
    deb_src_entries "$release" /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
  fi > "$dir/sources/src.sources"
  [[ -s "$dir/sources/src.sources" ]] || return 1
  apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/sources"
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
}

# private_apt_update LOG: reads and verifies the indexes of the private
# configuration. Every failure is an error, an index's signature first, and
# so is a mirror whose index names another release than the entry's suite.
private_apt_update() {
  apt-get "${apt[@]}" -q update --error-on=any > "$1" 2>&1 && ! grep -q '^W: Conflicting distribution' "$1"
}
