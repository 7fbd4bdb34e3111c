namespace k731 {}
