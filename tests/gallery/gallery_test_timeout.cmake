# Read by CTest after the discovered tests. The gallery test draws every page at two densities in
# the real program: a fixed amount of work, all of it what the test checks, and its time grows
# with the machine's load (about 50 s on a quiet machine of 8 cores, over 160 s beside 12 busy
# loops). The limit only stops a hang.
set_tests_properties(AppGallery.WritesEveryShotAtBothDensities PROPERTIES TIMEOUT 1800)
