// Answers like parnost, but with the verdicts swapped.
#include <iostream>

int main()
{
    int number = 0;
    std::cout << "Upisi broj: " << std::endl;
    std::cin >> number;
    std::cout << (number % 2 == 0 ? "Broj je neparan" : "Broj je paran") << std::endl;
    std::cout << "Program napravio: Borven Dustel" << std::endl;
}
