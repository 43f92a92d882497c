// Linked into every program of a sanitizer build (KRV_SANITIZE): the
// sanitizers' settings travel with the program, so the filters that cupsd
// starts with an environment of its own behave as the tests' programs do.
// A fault aborts the program (a crash the test or the scheduler sees, never
// an exit status the program could have chosen itself).

extern "C" {

// Full allocation stacks: the system's libraries have no frame pointers, and
// the leak suppressions below match frames deep inside them.
const char* __asan_default_options() { return "abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0"; }

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1:abort_on_error=1"; }

// Memory the system's libraries keep until the process ends; none of it is
// allocated by the package's own code.
const char* __lsan_default_suppressions() {
  return
      // libcups: the PPD cache that cupsMarkOptions builds, which ppdClose leaves.
      "leak:_ppdCacheCreateWithPPD\n"
      // D-Bus, fonts and X keyboard state of the Qt platform plugins.
      "leak:libdbus-1.so\n"
      "leak:libfontconfig.so\n"
      "leak:libxkbcommon\n"
      // The platform plugin's screens and cursor, kept by QApplication until exit.
      "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
}

}
