// Placeholder: copies the input. Replaced by the real transformation.
import { readFileSync, writeFileSync } from 'node:fs';
writeFileSync(process.argv[3], readFileSync(process.argv[2]));
