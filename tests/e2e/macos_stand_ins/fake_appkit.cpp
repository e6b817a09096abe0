// Stands in for AppKit, which the backend loads only so that the runtime knows its classes.
extern "C" {
int quillmere_stand_in_appkit = 1;
}
