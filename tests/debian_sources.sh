# Sourced by the scripts that make a Debian root with mmdebstrap: sets `debian_sources` to the
# machine's own apt sources file, whose mirrors the root is made from, or returns 1.
debian_sources=
for file in /etc/apt/sources.list /etc/apt/sources.list.d/debian.sources; do
  if [ -s "$file" ] && grep -q '^[^#]' "$file"; then
    debian_sources=$file
    break
  fi
done
[ -n "$debian_sources" ]
