# Read by CTest after the discovered tests. The kill test records, kills and restarts the real
# application 20 times with a software encoder: a fixed amount of work, all of it what the test
# checks, and its time grows with the machine's load (about 30 s on a quiet machine of 8 cores,
# over 300 s at a load of 60). The limit only stops a hang.
set_tests_properties(KillAtAnyMoment.EverySecondRecordedIsUploadedAndSubmittedOnce PROPERTIES TIMEOUT 1800)
