// A DLL that lies beside the test program, as one planted beside a copy unpacked in Downloads
// would: found there by a plain load, never by a load from System32.
extern "C" __declspec(dllexport) int PlantedBeside() {
  return 42;
}
