/* The one function of the minimal program's shared library. */
int OneFunction(int board) {
  return board;
}
