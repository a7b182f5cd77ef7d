// Defaults of the leak checker for the sanitizer and fuzz builds: linked into
// the interpreter and every fuzz target (not into the core library, whose
// unreferenced objects a link leaves out).
#ifdef TARVOK_SANITIZE
// What the drawing and toolkit modules' libraries keep until the process
// ends (font caches, type systems) is no leak of the interpreter's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\nleak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\nleak:libfreetype.so\nleak:libpixman\n";
}
// The list of suppressions used would otherwise end the output of every
// session that drew something.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
