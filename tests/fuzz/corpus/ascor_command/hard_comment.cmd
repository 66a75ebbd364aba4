@ hard delimited @ INPUT in.txt;
OUTPUT out.txt; OUTTYP I; MSYM &; NOCHECK;
INVAR DELIMIT(,N) x[01:3] $s;
