// A module whose only content is its compiled resources and one function to prove it is loaded.
extern "C" int zvResourceModuleMarker() { return 42; }
