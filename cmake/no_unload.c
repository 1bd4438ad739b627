/* Linked into every program of the sanitizer build (sanitize.cmake): a
   library, once loaded, stays loaded. LeakSanitizer finds leaks by what the
   loaded code's globals still point to, and Mesa's driver, unloaded when GLFW
   closes the display, keeps allocations for the life of the process in its
   globals; unloaded, they would read as leaks with a stack no suppression can
   name. This definition takes the place of AddressSanitizer's own. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
