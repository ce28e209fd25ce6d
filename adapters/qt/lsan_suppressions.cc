// LeakSanitizer: fontconfig keeps its font cache for the life of the process, which the
// leak check would report from every test that renders text. Only sanitizer builds look here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
