library(testthat)
library(msirfit)

test_check("msirfit")
