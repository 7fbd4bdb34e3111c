// filled in with the cycle driver
