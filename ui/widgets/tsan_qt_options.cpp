// Thread-sanitizer options for every program that draws Qt widgets.
//
// Qt's raster engine spreads large fills and image conversions over Qt's own pooled threads
// and waits for them on futex-based semaphores that the sanitizer cannot see. The copies and
// frees those threads make inside Qt's (uninstrumented) libraries would then be reported as
// races. Interceptor calls from uninstrumented libraries are ignored here; every access made
// by our own (instrumented) code is still checked. Programs without widgets keep the full
// checks, since they never link this file.
#if defined(__SANITIZE_THREAD__)
#define STOW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STOW_TSAN 1
#endif
#endif

#ifdef STOW_TSAN
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif
