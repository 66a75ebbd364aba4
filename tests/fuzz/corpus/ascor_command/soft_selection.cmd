INPUT in.txt; OUTPUT out; INVAR a $b #c;
OUTVAR c a;
