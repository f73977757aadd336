# The version every download is named for, and the release notes, NEWS: a section a
# release, the newest first, each headed "VERSION (YYYY-MM-DD)" and holding its notes as
# a Debian changelog's entry holds them ("  * " items). From them come the release's
# time, the metainfo's <releases> and the Debian changelog.

# A snapshot is named for its commit after the version, as tools/release --snapshot
# gives it, in every file name and field: 1.0.0+git20270102.6ed4c9b after the version's
# release, 1.0.0~git20270102.6ed4c9b before it, so that a package manager takes the
# release for newer than a snapshot on the way to it.
set(PARNOST_SNAPSHOT "" CACHE STRING
  "A snapshot's commit after the version: +gitYYYYMMDD.COMMIT after its release, ~gitYYYYMMDD.COMMIT before (empty: a release)")
if(NOT PARNOST_SNAPSHOT MATCHES "^([+~][a-z0-9]+(\\.[a-z0-9]+)*)?$")
  message(FATAL_ERROR "PARNOST_SNAPSHOT is \"${PARNOST_SNAPSHOT}\": give +gitYYYYMMDD.COMMIT or ~gitYYYYMMDD.COMMIT, "
    "in small letters, digits and dots after the + or ~, or nothing")
endif()
set(PARNOST_VERSION ${PROJECT_VERSION}${PARNOST_SNAPSHOT})

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)
file(READ ${PROJECT_SOURCE_DIR}/NEWS news)
string(REPLACE "\r" "" news "${news}") # as a Windows checkout may have it
set(heading "\n([0-9]+(\\.[0-9]+)*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)\n")
string(REGEX MATCHALL "${heading}" headings "${news}")
if(NOT headings)
  message(FATAL_ERROR "NEWS has no section headed \"${PROJECT_VERSION} (YYYY-MM-DD)\"")
endif()

# The seconds from 1970 to the start of a day, UTC (days from civil, proleptic Gregorian).
function(parnost_day_epoch year month day out)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR epoch "${days} * 86400")
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

# The release's time: SOURCE_DATE_EPOCH where the builder sets it (tools/release sets it
# to the released commit's time), else the start of the newest section's day, as a
# distribution's build takes its time from the changelog's newest entry.
list(GET headings 0 newest)
string(REGEX MATCH "${heading}" _ "${newest}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "NEWS's newest section is of ${CMAKE_MATCH_1}: put the notes of ${PROJECT_VERSION} above it, "
    "headed \"${PROJECT_VERSION} (YYYY-MM-DD)\"")
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\": give the seconds since 1970-01-01 UTC")
  endif()
  set(PARNOST_RELEASE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  parnost_day_epoch(${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} PARNOST_RELEASE_EPOCH)
endif()

# Each section as the Debian changelog's entry, signed by the maintainer that cpack
# settles (cpack/deb.cmake puts it in), and as the metainfo's release. The newest is
# this build's version at the release's time; the others, their own at their day.
function(parnost_release_time epoch out_debian out_day)
  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch}) # string(TIMESTAMP) formats it
  string(TIMESTAMP debian "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP day "%Y-%m-%d" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
  set(${out_debian} "${debian}" PARENT_SCOPE)
  set(${out_day} ${day} PARENT_SCOPE)
endfunction()
file(READ ${PROJECT_SOURCE_DIR}/doc/debian/changelog.in changelog_entry)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "@CPACK_DEBIAN_PACKAGE_MAINTAINER@")
set(debian_changelog "")
set(metainfo_releases "")
string(LENGTH "${news}" rest)
list(REVERSE headings)
foreach(section IN LISTS headings) # the oldest first: each ends where the one after it begins
  string(FIND "${news}" "${section}" start REVERSE)
  string(LENGTH "${section}" length)
  math(EXPR notes_start "${start} + ${length}")
  math(EXPR notes_length "${rest} - ${notes_start}")
  string(SUBSTRING "${news}" ${notes_start} ${notes_length} entry_notes)
  string(STRIP "${entry_notes}" entry_notes)
  set(entry_notes "  ${entry_notes}")
  set(rest ${start})
  string(REGEX MATCH "${heading}" _ "${section}")
  set(entry_version ${CMAKE_MATCH_1})
  parnost_day_epoch(${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} epoch)
  if(section STREQUAL newest)
    set(entry_version ${PARNOST_VERSION})
    set(epoch ${PARNOST_RELEASE_EPOCH})
  endif()
  parnost_release_time(${epoch} entry_date entry_day)
  string(CONFIGURE "${changelog_entry}" entry @ONLY)
  string(PREPEND debian_changelog "${entry}\n")
  # The metainfo lists each note as an item: its lines joined, its text escaped for XML.
  string(REPLACE "&" "&amp;" items "${entry_notes}")
  string(REPLACE "<" "&lt;" items "${items}")
  string(REPLACE ">" "&gt;" items "${items}")
  string(REGEX REPLACE "\n    " " " items "${items}")
  string(REGEX REPLACE "(^|\n)  \\* ([^\n]*)" "\\1          <li>\\2</li>" items "${items}")
  string(PREPEND metainfo_releases "    <release version=\"${entry_version}\" date=\"${entry_day}\">
      <description>
        <ul>
${items}
        </ul>
      </description>
    </release>\n")
  if(section STREQUAL newest)
    set(release_day ${entry_day})
  endif()
endforeach()
unset(CPACK_DEBIAN_PACKAGE_MAINTAINER)
string(STRIP "${debian_changelog}" debian_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog.in "${debian_changelog}\n")
set(CPACK_PARNOST_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.in)
string(STRIP "${metainfo_releases}" metainfo_releases)
