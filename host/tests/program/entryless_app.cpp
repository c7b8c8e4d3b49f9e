// A shared library that is not the app: it loads, but has no entry to start.
extern "C" int kestrin_app_stand_in_without_entry() { return 0; }
