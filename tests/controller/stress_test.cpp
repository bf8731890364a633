// Tests of this concern are added here.
#include <gtest/gtest.h>
