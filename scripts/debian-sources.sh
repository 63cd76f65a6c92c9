# A private apt configuration for Debian's source packages, sourced by
# scripts/windows-third-party.sh and scripts/third-party.sh. The machine's
# own apt sources, lists and caches are never changed.

# private_apt DIR [SOURCES]: sets `apt`, the options that make apt-get and
# apt-cache work from DIR alone, with deb-src entries for the suites and
# mirrors that the machine's own deb entries name (deb822 .sources files),
# or, given SOURCES, that file's entries as they stand. Fails when there is
# no source to take.
private_apt() {
  local dir=$1 sources=${2:-} f
  mkdir -p "$dir"/{lists/partial,cache/archives/partial,sources}
  if [[ -n "$sources" ]]; then
    cp "$sources" "$dir/sources/src.sources"
  else
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f "$f" ]] && sed 's/^Types:[[:space:]]*deb$/Types: deb-src/' "$f"
      echo
    done > "$dir/sources/src.sources"
  fi
  grep -q '^Types:.*deb-src' "$dir/sources/src.sources" || return 1
  apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/sources"
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
}
