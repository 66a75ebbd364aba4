@ ascor command file (comments between at signs): converts prices.csv,
  three numbers a line, into the data set prices.dat with the columns
  year, price and volume, as 8-byte numbers. @
INPUT examples/prices.csv;
OUTPUT prices;
OUTTYP D;
INVAR year price volume;
