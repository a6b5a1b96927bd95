#!/bin/sh
# Renders the manual page with every groff warning enabled, for the default device and for a
# terminal, and fails when groff prints anything at all: groff reports warnings on standard
# error but still ends with status 0. Also checks that the page's title line names the project's
# version. Arguments: groff, the page, the version.
groff=$1
page=$2
version=$3
grep -q "^\.TH DBMS 1 [0-9-]* \"dbms $version\" " "$page" || {
  echo "the title line of $page does not name dbms $version"
  exit 1
}
for device in ps utf8; do
  out=$("$groff" -man -ww -z -T "$device" "$page" 2>&1) || {
    printf '%s\n' "$out"
    exit 1
  }
  if [ -n "$out" ]; then
    printf 'groff -T %s warns:\n%s\n' "$device" "$out"
    exit 1
  fi
done
