INPUT in.txt; OUTPUT out; APPEND; INVAR RECORD = 20 $(1,1) sex #(*,4.2) vol[2] (12,6) total; OUTVAR a;
