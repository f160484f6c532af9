# The shell's tests drive the same library the executable links; the live tests also start the
# executable itself (a copy in a private folder under the build tree).
set(EXTRA_LIBS lmj_shell)
