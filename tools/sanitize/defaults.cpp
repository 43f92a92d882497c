// Linked into every program of a sanitizer build (KRV_SANITIZE): the
// sanitizers' settings travel with the program, so the filters that cupsd
// starts with an environment of its own behave as the tests' programs do.
// A fault aborts the program (a crash the test or the scheduler sees, never
// an exit status the program could have chosen itself).

extern "C" {

// Allocation stacks unwound without frame pointers (the system's libraries
// have none, and the leak suppressions below match frames inside them), ten
// frames deep: deeper stacks make every allocation slow enough to upset the
// window tests' timing.
const char* __asan_default_options() { return "abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=10"; }

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1:abort_on_error=1"; }

// Memory the system's libraries keep until the process ends; none of it is
// allocated by the package's own code.
const char* __lsan_default_suppressions() {
  return
      // libcups: the PPD cache that cupsMarkOptions builds, which ppdClose leaves.
      "leak:_ppdCacheCreateWithPPD\n"
      // PAPPL: the options its main loop parses for a sub-command, left at exit.
      "leak:papplMainloop\n"
      // D-Bus, fonts and X keyboard state of the Qt platform plugins.
      "leak:libdbus-1.so\n"
      "leak:libfontconfig.so\n"
      "leak:libxkbcommon\n"
      // The platform plugin's screens and cursor, kept by QApplication until exit.
      "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
}

}
