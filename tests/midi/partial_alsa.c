/* A library named libasound.so.2 that has one of libasound's functions and
   none of the others, as an older or cut-down library would: the engine
   must use what it has and report what it lacks. */
const char* snd_strerror(int errnum);

const char* snd_strerror(int errnum) {
    (void)errnum;
    return "said by the partial library";
}
