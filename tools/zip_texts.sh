# Checks of the texts in a zip for Windows or DOS, sourced by tools/check_*_zip.sh after they
# have defined bad() and unpacked the zip into $work.

# zip_texts_crlf TEXT...: each is there, not empty, and every line ends in CR LF.
zip_texts_crlf() {
  for text in "$@"; do
    [ -s "$work/$text" ] || { bad "$text is empty or missing"; continue; }
    # No LF without its CR, and no empty line (a CR LF alone ends with a CR, not an empty line).
    if LC_ALL=C grep -q "$(printf '[^\r]$')" "$work/$text" || LC_ALL=C grep -q '^$' "$work/$text"; then
      bad "$text has a line end that is not CR LF"
    fi
  done
}

# zip_texts_lack TEXT SYSTEM WORD...: TEXT speaks of none of the words, which SYSTEM lacks.
zip_texts_lack() {
  text=$1 system=$2
  shift 2
  for word in "$@"; do
    grep -q -- "$word" "$work/$text" && bad "$text speaks of '$word', which $system lacks"
  done
  return 0
}
