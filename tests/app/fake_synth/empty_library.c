/* A shared object under the synthesiser library's name that has none of its
   functions: what a broken or foreign installation of it looks like. */
int ravlo_not_the_synthesiser(void) { return 0; }
