# Reads ctest's Testing/Temporary/LastTest.log and prints, comma-separated,
# the numbers of the tests that failed without a byte of output, and on a
# second line the count of the tests that failed with some. Every test
# program prints a line first thing once it runs (gtest its filter), so a
# failure with no output is a program that was never started.
/^[0-9]+\/[0-9]+ Testing: / { number = $1; sub(/\/.*/, "", number); printed = 0; inOutput = 0; next }
/^Output:$/ { inOutput = 1; getline; next }  # the rule under "Output:"
/^<end of output>$/ { inOutput = 0; next }
inOutput && length($0) > 0 { printed = 1; next }
/^Test Failed\.$/ {
    if (printed) { spoke++ } else { unstarted = unstarted (unstarted == "" ? "" : ",") number }
}
END { print unstarted; print spoke + 0 }
