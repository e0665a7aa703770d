module vantro.test

go 1.19
