// placeholder until the subsystem lands
namespace k731 {}
