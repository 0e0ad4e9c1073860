#!/usr/bin/env bash
# Writes the manual page quillmere-cli(1) from the program's own help texts, so
# the page says exactly what `--help` says and never falls out of date.
#
#   packaging/make-manpage.sh PROGRAM VERSION SUMMARY OUTPUT
#
# SUMMARY is the one line of the NAME section (what apropos shows); the root
# help opens with a paragraph, not with one line. The root help's "Available
# Commands" list gives the commands; each gets a section with its own help.
# The help texts are laid out for a terminal already, so they go into the page
# unfilled (.nf), escaped for roff.
set -euo pipefail

program="$(realpath "$1")"
version="$2"
summary="$3"
output="$(realpath -m "$4")"
name="quillmere-cli"

# The help shows the working directory as the default of --cwd: run it in an
# empty folder and show that one as ".", which is what the default means.
here="$(mktemp -d)"
trap 'rm -rf "$here"' EXIT
cd "$here"

# Backslashes first; a leading dot or quote would start a roff request.
roff_text() {
  sed -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/' -e 's/-/\\-/g'
}

help_of() {
  local text
  text="$("$program" "$@" 2>&1)"
  printf '%s\n' "${text//"\"$here\""/\".\"}"
}

root_help="$(help_of --help)"
# "Available Commands:" is followed by indented "name   description" lines.
commands="$(printf '%s\n' "$root_help" |
  awk '/^Available Commands:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } on { on = 0 }')"

{
  echo ".TH ${name^^} 1 \"\" \"$name $version\" \"User Commands\""
  echo ".SH NAME"
  printf '%s \\- %s\n' "$name" "$(printf '%s\n' "$summary" | roff_text)"
  echo ".SH SYNOPSIS"
  echo ".B $name"
  echo ".RI [ command ]\ [ options ]"
  echo ".SH DESCRIPTION"
  echo ".nf"
  printf '%s\n' "$root_help" | roff_text
  echo ".fi"
  if [[ -n "$commands" ]]; then
    echo ".SH COMMANDS"
    for command in $commands; do
      echo ".SS $command"
      echo ".nf"
      help_of help "$command" | roff_text
      echo ".fi"
    done
  fi
  echo ".SH FILES"
  echo ".TP"
  echo ".I /usr/libexec/$name/esbuild"
  echo "the bundler the program drives, installed with it"
  echo ".SH SEE ALSO"
  echo "The README in"
  echo ".IR /usr/share/doc/$name/ ."
} >"$output.tmp"
mv "$output.tmp" "$output"
