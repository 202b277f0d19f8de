#!/bin/sh
# A test program with two tests, Listed.First and Listed.Second, as CTest sees
# one. TAL_LISTED_LISTING says how its listing goes: "at-once", "after <s>"
# (seconds), "never" (it hangs) or "crash"; TAL_LISTED_RUN how a test goes:
# "passes" or "never".
case "$1" in
  --gtest_list_tests)
    case "$TAL_LISTED_LISTING" in
      after*) sleep "${TAL_LISTED_LISTING#after }" ;;
      never) exec sleep 100000 ;;
      crash) kill -SEGV $$ ;;
    esac
    printf 'Listed.\n  First\n  Second\n'
    ;;
  *)
    [ "$TAL_LISTED_RUN" = never ] && exec sleep 100000
    echo "ran $1"
    ;;
esac
