# txt2man.awk - turns a manual page written in the tree's small text format
# into roff for man(1).
#
# Format:
#   first line      NAME SECTION one-line summary
#   # HEADING       a section (.SH)
#   blank line      a new paragraph
#   - TERM :: text  a tagged paragraph; TERM is set in bold; the term may go on
#                   over several lines up to the " :: ", and lines that follow
#                   without a blank belong to the text
#   - text          a list item (a bullet), lines that follow belong to it
#   4 spaces        a line shown as it stands (examples), in a verbatim block
#   **bold**, *italic* inline, also across the lines of one paragraph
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
# Prints the paragraph or list item gathered so far.
function flush(   term, text, at) {
  if (kind == "para") {
    if (pending) print ".PP"
    print inline(buf)
  } else if (kind == "item") {
    at = index(buf, " :: ")
    if (at == 0 && buf ~ / ::$/) at = length(buf) - 2
    if (at > 0) {
      term = substr(buf, 1, at - 1); text = substr(buf, at + 4)
      gsub(/\*\*/, "", term)
      print ".TP"
      print "\\fB" inline(term) "\\fR"
      if (text != "") print inline(text)
    } else {
      print ".IP \\(bu 2"
      print inline(buf)
    }
  }
  if (kind != "") pending = 0
  kind = ""; buf = ""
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
  flush()
  if (!verbatim) { print ".RS 4"; print ".nf"; verbatim = 1 }
  line = substr($0, 5)
  gsub(/\\/, "\\e", line)
  gsub(/-/, "\\-", line)
  if (line ~ /^[.']/) line = "\\&" line
  print line
  next
}
/^$/ { flush(); endverbatim(); pending = 1; next }
/^# / {
  flush(); endverbatim(); pending = 0
  print ".SH " toupper(substr($0, 3))
  next
}
/^- / {
  flush(); endverbatim()
  kind = "item"; buf = substr($0, 3)
  next
}
{
  endverbatim()
  if (kind == "") { kind = "para"; buf = $0 }
  else buf = buf " " $0
}
END { flush(); endverbatim() }
