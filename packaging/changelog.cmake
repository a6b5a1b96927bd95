# Writes the changelog of the Debian packages from CHANGELOG.md, in the format dpkg and lintian
# read: one stanza per release, its list items as "  * " lines. Fails when the newest release is
# not VERSION, so that a package never ships without the entry of its own release.
# Run as: cmake -DMARKDOWN=... -DOUTPUT=... -DSOURCE=... -DVERSION=... -DMAINTAINER=... -P this
#
# CHANGELOG.md: text before the first release heading is ignored; a release is a heading
# "## VERSION (YYYY-MM-DD)" followed by list items "- text", whose further lines are indented by
# two blanks.
cmake_minimum_required(VERSION 3.20)

# The day of the week of a date, as the three letters a changelog's trailer line starts with.
function(day_of_week year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR weekday
       "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${weekday} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The trailer line of a release of the date year-month-day, each a string of digits.
function(trailer year month day out)
  day_of_week(${year} ${month} ${day} weekday)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR index "${month} - 1")
  list(GET months ${index} month_name)
  set(${out} "\n -- ${MAINTAINER}  ${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000\n"
      PARENT_SCOPE)
endfunction()

file(READ "${MARKDOWN}" text)
# Lines become list elements; a semicolon in the text would split one, so it is held aside.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(changelog "")
set(closing "")
set(newest "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    set(release ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_2})
    set(month ${CMAKE_MATCH_3})
    set(day ${CMAKE_MATCH_4})
    if(newest STREQUAL "")
      set(newest ${release})
    else()
      string(APPEND changelog "${closing}\n")
    endif()
    trailer(${year} ${month} ${day} closing)
    string(APPEND changelog "${SOURCE} (${release}) unstable; urgency=medium\n\n")
  elseif(newest STREQUAL "" OR line STREQUAL "")
    continue()
  elseif(line MATCHES "^- (.+)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  ([^ ].*)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "${MARKDOWN}:${number}: a release holds list items only")
  endif()
endforeach()

if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${MARKDOWN}: the newest release is '${newest}', not ${VERSION}: "
                      "add the entry of ${VERSION} at the top")
endif()
string(APPEND changelog "${closing}")
string(REPLACE "<semicolon>" ";" changelog "${changelog}")
file(WRITE "${OUTPUT}" "${changelog}")
