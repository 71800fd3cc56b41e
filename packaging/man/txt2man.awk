# txt2man.awk - turns a manual page written in the tree's small text format
# into roff for man(1).
#
# Format:
#   first line      NAME SECTION one-line summary
#   # HEADING       a section (.SH)
#   blank line      a new paragraph
#   - TERM :: text  a tagged paragraph; TERM is set in bold, lines that follow
#                   without a blank belong to the text
#   4 spaces        a line shown as it stands (examples), in a verbatim block
#   **bold**, *italic* inline
# Backslashes, leading dots and dashes are escaped for roff; write none of
# these escapes in the source.
function inline(s,   out) {
  gsub(/\\/, "\\e", s)
  # Every dash is a minus (options, names to copy), except a hyphen between
  # two letters of a word.
  gsub(/-/, "\\-", s)
  while (match(s, /[A-Za-z]\\-[A-Za-z]/))
    s = substr(s, 1, RSTART) "-" substr(s, RSTART + 3)
  while (match(s, /\*\*[^*]+\*\*/))
    s = substr(s, 1, RSTART - 1) "\\fB" substr(s, RSTART + 2, RLENGTH - 4) "\\fR" substr(s, RSTART + RLENGTH)
  while (match(s, /\*[^* ][^*]*\*/))
    s = substr(s, 1, RSTART - 1) "\\fI" substr(s, RSTART + 1, RLENGTH - 2) "\\fR" substr(s, RSTART + RLENGTH)
  if (s ~ /^[.']/) s = "\\&" s
  return s
}
function endverbatim() {
  if (verbatim) { print ".fi"; print ".RE"; verbatim = 0 }
}
NR == 1 {
  name = $1; section = $2
  summary = $0; sub(/^[^ ]+ +[^ ]+ +/, "", summary)
  printf ".TH %s %s \"\" \"Norvane %s\" \"Norvane\"\n", toupper(name), section, version
  print ".SH NAME"
  print name " \\- " inline(summary)
  next
}
/^    / {
  if (!verbatim) { print ".RS 4"; print ".nf"; verbatim = 1 }
  line = substr($0, 5)
  gsub(/\\/, "\\e", line)
  gsub(/-/, "\\-", line)
  if (line ~ /^[.']/) line = "\\&" line
  print line
  next
}
/^$/ { endverbatim(); pending = 1; next }
/^# / {
  endverbatim(); pending = 0
  print ".SH " toupper(substr($0, 3))
  next
}
/^- .* :: / {
  endverbatim(); pending = 0
  term = $0; sub(/^- /, "", term); sub(/ :: .*$/, "", term)
  text = $0; sub(/^- .* :: /, "", text)
  print ".TP"
  print "\\fB" inline(term) "\\fR"
  print inline(text)
  next
}
{
  endverbatim()
  if (pending) { print ".PP"; pending = 0 }
  print inline($0)
}
END { endverbatim() }
