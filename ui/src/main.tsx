import './index.css';

import { start } from '@/app/start';

start(window);
