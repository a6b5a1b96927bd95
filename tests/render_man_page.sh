#!/bin/sh
# Renders the manual page with every groff warning enabled, for the default device and for a
# terminal, and fails when groff prints anything at all: groff reports warnings on standard
# error but still ends with status 0. Arguments: groff, then the page.
groff=$1
page=$2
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
