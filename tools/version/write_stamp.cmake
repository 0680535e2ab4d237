# Writes OUT: the commit SOURCE_DIR is at ("+changes" when its files differ
# from it, "unknown" outside a git checkout) and today's date in UTC.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE no_git ERROR_QUIET)
if(no_git)
  set(commit "unknown")
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} diff --quiet HEAD --
                  RESULT_VARIABLE changed ERROR_QUIET)
  if(changed)
    string(APPEND commit "+changes")
  endif()
endif()
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(text "// Written by write_stamp.cmake at build time.
namespace build_version {
extern const char kCommit[] = \"${commit}\";
extern const char kDate[] = \"${date}\";
}  // namespace build_version
")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
